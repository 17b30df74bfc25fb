#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

// Gives the update check a home folder of its own for the life of a test: HOME points at a fresh
// temporary folder (JUCE keeps a Linux settings file at ~/<folder>/<name><suffix>), the override
// variable starts unset and proxies are bypassed for the loopback. Everything is restored after.
class UpdateCheckSandbox
{
public:
    UpdateCheckSandbox()
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorvane-home", {});
        home.createDirectory();
        setVariable ("HOME", home.getFullPathName().toStdString());
        setVariable ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString());
        setVariable ("no_proxy", "127.0.0.1");
        setVariable ("NO_PROXY", "127.0.0.1");
        setVariable ("TOVRIN_UPDATE_URL", std::nullopt);
    }

    ~UpdateCheckSandbox()
    {
        for (const auto& [name, value] : saved)
            value ? ::setenv (name.c_str(), value->c_str(), 1) : ::unsetenv (name.c_str());

        home.deleteRecursively();
    }

    juce::File settingsFile() const { return home.getChildFile ("Obrenta Audio").getChildFile ("UpdateCheck.settings"); }

    void setOverride (const juce::String& address) { setVariable ("TOVRIN_UPDATE_URL", address.toStdString()); }

    // Writes the settings file the way a PropertiesFile stores XML; a missing value leaves its key out.
    void writeSettings (std::optional<juce::String> lastAttempt, std::optional<juce::String> list) const
    {
        juce::XmlElement root ("PROPERTIES");
        auto add = [&root] (const char* key, const std::optional<juce::String>& value)
        {
            if (! value)
                return;
            auto* element = root.createNewChildElement ("VALUE");
            element->setAttribute ("name", key);
            element->setAttribute ("val", *value);
        };
        add ("lastAttempt", lastAttempt);
        add ("list", list);

        settingsFile().getParentDirectory().createDirectory();
        root.writeTo (settingsFile());
    }

    void writeSettingsAt (juce::int64 lastAttempt, std::optional<juce::String> list) const
    {
        writeSettings (juce::String (lastAttempt), std::move (list));
    }

    // The stored value of a key, or nothing when the file or the key is missing.
    std::optional<juce::String> readSetting (const juce::String& key) const
    {
        if (auto root = juce::parseXML (settingsFile()))
            for (auto* element : root->getChildWithTagNameIterator ("VALUE"))
                if (element->getStringAttribute ("name") == key)
                    return element->getStringAttribute ("val");

        return std::nullopt;
    }

    juce::File home;

private:
    void setVariable (const std::string& name, std::optional<std::string> value)
    {
        if (saved.count (name) == 0)
        {
            const char* old = std::getenv (name.c_str());
            saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        }

        value ? ::setenv (name.c_str(), value->c_str(), 1) : ::unsetenv (name.c_str());
    }

    std::map<std::string, std::optional<std::string>> saved;
};
