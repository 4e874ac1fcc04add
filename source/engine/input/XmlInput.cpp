#include "engine/input/XmlInput.h"
#include "engine/input/RegularFile.h"

#include <cstring>
#include <utility>
#include <vector>

namespace quorvane
{

namespace
{
    juce::String deeperThanAllowed()
    {
        return "Its elements nest deeper than " + juce::String (maxXmlDepth) + " levels.";
    }

    /** Why the text must not reach JUCE's parser, or empty. Walks the markup only as far as it
        needs to: tags, comments, declarations and quoted attribute values. */
    juce::String screenText (const juce::String& text)
    {
        auto p = text.getCharPointer();
        int depth = 0;
        bool rootSeen = false;

        // Past the opener of openerLength characters, then past the end marker, as the parser
        // reads them: "<!-->" opens a comment without closing it.
        auto skipPast = [&p] (int openerLength, const char* end)
        {
            p += openerLength;
            const auto found = p.indexOf (juce::CharPointer_ASCII (end));

            if (found < 0)
                return false;

            p += found + (int) std::strlen (end);
            return true;
        };

        while (! p.isEmpty())
        {
            if (*p != '<')
            {
                ++p;
                continue;
            }

            const auto next = p[1];

            if (next == '?')
            {
                // JUCE's parser loops forever on one inside the element followed by text.
                if (rootSeen)
                    return "It holds a processing instruction inside its element.";

                if (! skipPast (2, "?>"))
                    return {};
            }
            else if (next == '!')
            {
                if (p[2] != '-' || p[3] != '-')
                    return "It holds a DOCTYPE or other declaration, which no file of this kind has.";

                if (! skipPast (4, "-->"))
                    return {};
            }
            else if (next == '/')
            {
                --depth;

                if (! skipPast (2, ">"))
                    return {};
            }
            else
            {
                rootSeen = true;
                juce::juce_wchar quote = 0, previous = 0;

                for (++p; ! p.isEmpty(); ++p)
                {
                    const auto c = *p;

                    if (quote != 0)
                    {
                        if (c == quote)
                            quote = 0;
                    }
                    else if (c == '"' || c == '\'')
                    {
                        quote = c;
                    }
                    else if (c == '>')
                    {
                        break;
                    }

                    previous = c;
                }

                if (p.isEmpty())
                    return {};

                ++p;

                if (previous != '/' && ++depth > maxXmlDepth)
                    return deeperThanAllowed();
            }
        }

        return {};
    }

    /** How deep the elements nest, counted as the walk above counts open tags: an element that
        holds anything (elements or text) is a level, an empty one (`<a/>`) none. Walked
        without recursion. */
    int depthOf (const juce::XmlElement& root)
    {
        int deepest = 0;
        std::vector<std::pair<const juce::XmlElement*, int>> toVisit { { &root, 0 } };

        while (! toVisit.empty())
        {
            const auto [element, above] = toVisit.back();
            toVisit.pop_back();

            if (element->getFirstChildElement() == nullptr)
                continue;

            deepest = juce::jmax (deepest, above + 1);

            for (const auto* child : element->getChildIterator())
                if (! child->isTextElement())
                    toVisit.emplace_back (child, above + 1);
        }

        return deepest;
    }

    int countOf (const juce::String& text, juce::juce_wchar wanted)
    {
        int count = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p == wanted)
                ++count;

        return count;
    }

    std::unique_ptr<juce::XmlElement> parseText (const juce::String& text, juce::String* failure)
    {
        auto fail = [failure] (const juce::String& reason)
        {
            if (failure != nullptr)
                *failure = reason;

            return std::unique_ptr<juce::XmlElement>();
        };

        // JUCE's parser loops forever on a processing instruction met inside the element, and a
        // stray quote can make the walk below read one as part of a value: past the prolog (white
        // space, instructions and comments before the first element), no "<?" may stand at all,
        // whatever the quotes around it.
        {
            auto p = text.getCharPointer();

            for (;;)
            {
                while (*p == 0xfeff || juce::CharacterFunctions::isWhitespace (*p))
                    ++p;

                const bool instruction = p.compareUpTo (juce::CharPointer_ASCII ("<?"), 2) == 0;

                if (! instruction && p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) != 0)
                    break;

                const auto end = p.indexOf (juce::CharPointer_ASCII (instruction ? "?>" : "-->"));

                if (end < 0)
                    break;

                p += end + (instruction ? 2 : 3);
            }

            if (p.indexOf (juce::CharPointer_ASCII ("<?")) >= 0)
                return fail ("It holds a processing instruction inside its element.");
        }

        if (const auto refusal = screenText (text); refusal.isNotEmpty())
            return fail (refusal);

        // The walk above reads the markup as a well-formed file would, and the parser reads a
        // malformed one otherwise: a stray quote in a tag, or an entity name holding "<!--" or
        // closing tags, hides elements from the walk that the parser still descends into. Each
        // level of its recursion starts at a '<' of the text (an unknown entity's name is parsed
        // as markup, once), so bounding them all bounds the depth whatever the text means.
        if (countOf (text, '<') > maxXmlTags)
            return fail ("It holds more than " + juce::String (maxXmlTags) + " tags.");

        auto element = juce::parseXML (text);

        if (element == nullptr)
            return fail ("It is not well-formed XML.");

        // What the parser read, however the text hid it from the walk: an entity's name holding
        // "<!--" hides from it the elements the parser still builds.
        if (depthOf (*element) > maxXmlDepth)
            return fail (deeperThanAllowed());

        return element;
    }
}

std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes, juce::String* failure)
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

    return parseText (juce::String::fromUTF8 (text, numBytes), failure);
}

std::unique_ptr<juce::XmlElement> parseSmallXmlFile (const juce::File& file, juce::String* failure)
{
    auto fail = [failure] (const juce::String& reason)
    {
        if (failure != nullptr)
            *failure = reason;

        return std::unique_ptr<juce::XmlElement>();
    };

    juce::MemoryBlock bytes;

    if (const auto read = readRegularFile (file, bytes, (size_t) maxSmallXmlFileBytes + 1); read.failed())
        return fail (read.getErrorMessage());

    if (bytes.getSize() > (size_t) maxSmallXmlFileBytes)
        return fail ("The file " + file.getFullPathName() + " is larger than any preset file.");

    // createStringFromData checks UTF-8 before trusting it, unlike the parser's own file path.
    juce::String reason;
    auto element = parseText (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()), &reason);

    if (element == nullptr)
        return fail ("The file " + file.getFullPathName() + " was refused. " + reason);

    return element;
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
