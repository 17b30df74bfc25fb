#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace
{
    // The serve, handle and send loops all wake at least this often to check stopping.
    constexpr int pollSliceMs = 50;
    // A 100-byte body goes out as ten chunks with nine gaps between them, so it takes about 450
    // ms.
    constexpr size_t trickleBytes = 10;
    constexpr int trickleGapMs = 50;

    // A socket bound to 127.0.0.1 at a port the system chooses; returns the port.
    int bindLoopback (int fd)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which getsockname then reads back.
        address.sin_port = 0;

        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
            throw std::runtime_error ("cannot bind a loopback socket");

        socklen_t length = sizeof (address);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
        return ntohs (address.sin_port);
    }

    const char* reasonPhrase (int status)
    {
        switch (status)
        {
            case 200: return "OK";
            case 404: return "Not Found";
            case 500: return "Internal Server Error";
            // Any other status gets a generic phrase; clients go by the number.
            default:  return "Status";
        }
    }
}

LoopbackServer::LoopbackServer() : LoopbackServer (Reply()) {}

LoopbackServer::LoopbackServer (Reply firstReply) : reply (std::move (firstReply))
{
    listener = ::socket (AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        throw std::runtime_error ("cannot create a socket");

    // The port is known before the thread starts, so url() works as soon as the constructor
    // returns.
    boundPort = bindLoopback (listener);

    if (::listen (listener, 16) != 0)
        throw std::runtime_error ("cannot listen on the loopback");

    // The thread starts last, once the listener is ready, because serve reads listener and
    // stopping straight away.
    thread = std::thread ([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    // Set before the join so every loop ends within one poll slice or one trickle gap.
    stopping = true;
    thread.join();

    // heldOpen is touched only by the server thread, and the join above has ended that thread, so
    // no lock is needed here.
    for (auto fd : heldOpen)
        ::close (fd);

    ::close (listener);
}

void LoopbackServer::setReply (Reply newReply)
{
    const std::lock_guard<std::mutex> guard (mutex);
    reply = std::move (newReply);
}

juce::String LoopbackServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (boundPort) + path;
}

int LoopbackServer::requestCount() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    // One line per handled connection, including an empty line when the client sent nothing.
    return (int) lines.size();
}

std::vector<std::string> LoopbackServer::requestLines() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return lines;
}

bool LoopbackServer::waitForRequests (int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (mutex);
    // The predicate also covers requests counted before this call and spurious wakeups. The result
    // is false on timeout.
    return requestArrived.wait_for (guard, std::chrono::milliseconds (timeoutMs),
                                    [&] { return (int) lines.size() >= count; });
}

juce::String LoopbackServer::refusedUrl()
{
    // Bound but never listening: the port stays taken by us, so no one else can answer on it.
    static const int port = []
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        return bindLoopback (fd);
    }();

    return "http://127.0.0.1:" + juce::String (port) + "/raw/versions.json";
}

juce::String LoopbackServer::unacceptedUrl()
{
    // A backlog of 0 queues one connection; ours fill it, and the system drops later SYNs.
    static const int port = []
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        const int bound = bindLoopback (fd);
        ::listen (fd, 0);

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) bound);

        // The connects are non-blocking so this set-up never waits. Their sockets stay open for
        // the life of the process, keeping the queue full, and nothing ever accepts from it.
        for (int i = 0; i < 2; ++i)
        {
            const int client = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect (client, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        }

        return bound;
    }();

    return "http://127.0.0.1:" + juce::String (port) + "/raw/versions.json";
}

void LoopbackServer::serve()
{
    while (! stopping)
    {
        pollfd waiting { listener, POLLIN, 0 };
        // A timeout or error just loops again, so stopping gets rechecked.
        if (::poll (&waiting, 1, pollSliceMs) <= 0)
            continue;

        // Each client is handled on this thread, so a second client waits until the first is
        // finished.
        const int client = ::accept (listener, nullptr, nullptr);
        if (client >= 0)
            handle (client);
    }
}

void LoopbackServer::handle (int client)
{
    std::string request;
    char buffer[4096];

    // A GET has no body: the headers end the request.
    for (int waited = 0; request.find ("\r\n\r\n") == std::string::npos && waited < 2000 && ! stopping;)
    {
        pollfd readable { client, POLLIN, 0 };
        if (::poll (&readable, 1, pollSliceMs) <= 0)
        {
            waited += pollSliceMs;
            continue;
        }

        const auto got = ::recv (client, buffer, sizeof (buffer), 0);
        // Zero means the client closed its side; a negative value is an error. Either way, the
        // text so far is used.
        if (got <= 0)
            break;

        request.append (buffer, (size_t) got);
    }

    Reply current;
    {
        const std::lock_guard<std::mutex> guard (mutex);
        // The request is recorded before any answer, so waitForRequests sees it even when no
        // answer will come. The first line is the whole text when it has no CRLF.
        lines.push_back (request.substr (0, request.find ("\r\n")));
        // A copy is taken under the lock, so a setReply during sending leaves this response
        // unchanged.
        current = reply;
    }
    requestArrived.notify_all();

    // The connection stays open without a byte sent, until the client gives up or the server is
    // destroyed.
    if (! current.answers)
    {
        heldOpen.push_back (client);
        return;
    }

    // Content-Length always states the full body, so a stalled or trickled client still expects
    // every byte of it.
    std::string response = "HTTP/1.1 " + std::to_string (current.status) + " " + reasonPhrase (current.status) + "\r\n"
                         + "Content-Type: " + current.contentType + "\r\n"
                         + "Content-Length: " + std::to_string (current.body.size()) + "\r\n"
                         + "Connection: close\r\n\r\n";
    if (! sendAll (client, response))
    {
        ::close (client);
        return;
    }

    if (current.pace == Pace::headersThenStall)
    {
        heldOpen.push_back (client);
        return;
    }

    if (current.pace == Pace::trickle)
        sendTrickling (client, current.body);
    else
        sendAll (client, current.body);

    ::shutdown (client, SHUT_WR);
    ::close (client);
}

bool LoopbackServer::sendAll (int client, const std::string& data)
{
    size_t sent = 0;

    // When stopping is set, the loop ends early and the call returns false.
    while (sent < data.size() && ! stopping)
    {
        pollfd writable { client, POLLOUT, 0 };
        if (::poll (&writable, 1, pollSliceMs) <= 0)
            continue;

        // MSG_NOSIGNAL: a client that hangs up early must not raise SIGPIPE in the test process.
        const auto n = ::send (client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Would-block and interrupted sends are retried after the next poll; any other error fails
        // the send.
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }

        sent += (size_t) n;
    }

    return sent == data.size();
}

// Stops early when the client hangs up or the server stops.
bool LoopbackServer::sendTrickling (int client, const std::string& data)
{
    // The last chunk may be shorter: a 25-byte body goes out as 10, 10 and 5 bytes, because substr
    // clips at the end.
    for (size_t at = 0; at < data.size(); at += trickleBytes)
    {
        if (at > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (trickleGapMs));

        if (stopping || ! sendAll (client, data.substr (at, trickleBytes)))
            return false;
    }

    return true;
}
