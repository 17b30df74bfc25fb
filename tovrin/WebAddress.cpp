/*
 * Checks, refusing at the first failed test, that the address has an http or https scheme, a
 * non-empty host, and only allowed characters.
 */
#include "tovrin/WebAddress.h"

namespace tovrin
{
namespace
{
    // The characters RFC 3986 allows in a URL, without '$', which a shell expands inside quotes.
    bool isSafeUrlCharacter (juce::juce_wchar c)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;

        return juce::String ("-._~:/?#[]@!&'()*+,;=%").containsChar (c);
    }
}

bool isLaunchableWebAddress (const juce::String& address)
{
    const auto schemeEnd = address.indexOf ("://");
    if (schemeEnd < 0)
        return false;

    const auto scheme = address.substring (0, schemeEnd);
    if (! scheme.equalsIgnoreCase ("http") && ! scheme.equalsIgnoreCase ("https"))
        return false;

    const auto authority = address.substring (schemeEnd + 3)
                               .upToFirstOccurrenceOf ("/", false, false)
                               .upToFirstOccurrenceOf ("?", false, false)
                               .upToFirstOccurrenceOf ("#", false, false);
    const auto hostAndPort = authority.fromLastOccurrenceOf ("@", false, false);
    const auto host = hostAndPort.startsWithChar ('[') ? hostAndPort
                                                       : hostAndPort.upToFirstOccurrenceOf (":", false, false);
    if (host.isEmpty())
        return false;

    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isSafeUrlCharacter (*p))
            return false;

    return true;
}
}
