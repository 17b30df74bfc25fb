#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP server on 127.0.0.1 at a free port, run by the test that owns it. It answers every
// request with one configured reply (or holds the connection without answering) and records each
// request line, so a test can tell whether a download happened. One connection at a time: a reply
// still trickling holds back the next.
class LoopbackServer
{
public:
    // How the body follows the headers.
    enum class Pace
    {
        whole,            // at once
        trickle,          // 10 bytes every 50 ms, about 200 bytes a second
        headersThenStall  // never: the connection stays open
    };

    struct Reply
    {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
        bool answers = true;
        Pace pace = Pace::whole;
    };

    static Reply json (std::string body) { return { 200, "application/json", std::move (body), true }; }
    static Reply page (int status, std::string html) { return { status, "text/html", std::move (html), true }; }
    // Accepts the connection, reads the request and never answers.
    static Reply silence() { return { 0, {}, {}, false }; }
    static Reply trickle (std::string body) { return { 200, "application/json", std::move (body), true, Pace::trickle }; }
    // Announces a body of `length` bytes and sends none of it.
    static Reply headersThenStall (size_t length) { return { 200, "application/json", std::string (length, ' '), true, Pace::headersThenStall }; }

    LoopbackServer();
    explicit LoopbackServer (Reply reply);
    ~LoopbackServer();

    void setReply (Reply newReply);

    int port() const noexcept { return boundPort; }
    juce::String url (const juce::String& path = "/raw/versions.json") const;

    int requestCount() const;
    std::vector<std::string> requestLines() const;
    // Waits until at least that many requests have arrived; false when the time ran out first.
    bool waitForRequests (int count, int timeoutMs) const;

    // An address on the loopback where nothing listens: connecting is refused at once.
    static juce::String refusedUrl();
    // An address on the loopback whose listener's queue is full: a connection is never accepted, the
    // client's connect waits for its own time-out.
    static juce::String unacceptedUrl();

private:
    void serve();
    void handle (int client);
    bool sendAll (int client, const std::string& data);
    bool sendTrickling (int client, const std::string& data);

    int listener = -1;
    int boundPort = 0;
    std::atomic<bool> stopping { false };

    mutable std::mutex mutex;
    mutable std::condition_variable requestArrived;
    Reply reply;
    std::vector<std::string> lines;
    std::vector<int> heldOpen;

    std::thread thread;
};
