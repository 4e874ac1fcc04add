#include "engine/input/XmlInput.h"

namespace quorvane
{

namespace
{
    std::unique_ptr<juce::XmlElement> parseText (const juce::String& text)
    {
        // Where the root element starts: the first tag that is neither a declaration nor a comment.
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            if (*p == '<' && p[1] != '?' && p[1] != '!')
            {
                if (p.indexOf (juce::CharPointer_ASCII ("<?")) >= 0)
                    return {};

                break;
            }
        }

        return juce::parseXML (text);
    }
}

std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};

    const auto stringLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (stringLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto numBytes = juce::jmin (sizeInBytes - 8, stringLength);

    if (! juce::CharPointer_UTF8::isValidString (text, numBytes))
        return {};

    return parseText (juce::String::fromUTF8 (text, numBytes));
}

std::unique_ptr<juce::XmlElement> parseSmallXmlFile (const juce::File& file)
{
    juce::FileInputStream input (file);

    if (! input.openedOk())
        return {};

    juce::MemoryBlock bytes;
    input.readIntoMemoryBlock (bytes, maxSmallXmlFileBytes + 1);

    if (bytes.getSize() > (size_t) maxSmallXmlFileBytes)
        return {};

    // createStringFromData checks UTF-8 before trusting it, unlike the parser's own file path.
    return parseText (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()));
}

double readNumberAttribute (const juce::XmlElement& element, const char* name, double defaultValue)
{
    if (! element.hasAttribute (name))
        return defaultValue;

    const auto text = element.getStringAttribute (name);

    // Walks the number as JUCE's reader does: white space, a sign, digits with one point, then
    // the exponent's sign and digits.
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    for (bool pointSeen = false; p.isDigit() || (! pointSeen && *p == '.'); ++p)
        pointSeen = pointSeen || *p == '.';

    if (*p != 'e' && *p != 'E')
        return text.getDoubleValue();

    ++p;

    if (*p == '-' || *p == '+')
        ++p;

    while (*p == '0')
        ++p;

    const auto significantStart = p;
    int numDigits = 0;

    for (; p.isDigit(); ++p)
        ++numDigits;

    if (numDigits <= 9)
        return text.getDoubleValue();

    return (juce::String (text.getCharPointer(), significantStart) + "999999999" + juce::String (p)).getDoubleValue();
}

} // namespace quorvane
