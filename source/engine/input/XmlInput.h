#pragma once

#include <memory>

#include <juce_core/juce_core.h>

namespace quorvane
{

/** The XML element of a plug-in state blob in the framework's binary layout (magic number,
    length, UTF-8 text), or nothing when the blob is short, of another kind, not valid UTF-8 or
    not well-formed XML, or holds what parseSmallXmlFile refuses below.

    JUCE's own reader hands the bytes to its parser unchecked, and the parser runs past the end of
    a buffer whose last character is a cut-off UTF-8 sequence; hosts pass blobs of any content.
*/
std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes, juce::String* failure = nullptr);

/** The root element of a small XML file such as a preset, decoded as JUCE decodes text files
    (UTF-8, UTF-16 with a byte-order mark, or Windows-1252 for bytes that are not UTF-8), or
    nothing when the file cannot be read, is larger than any such file, or is not well-formed.

    JUCE's file parser reads the raw bytes as UTF-8 without checking them, with the same overrun
    as above.

    Both refuse, before JUCE's parser sees the text, what the app never writes and the parser
    cannot be trusted with: a processing instruction ("<?...?>") inside the root element, on which
    it loops forever when text follows; a DOCTYPE, CDATA or any other "<!" that is not a comment,
    since it expands entities defined there without bound, one nested in the next; and elements
    nested deeper than maxXmlDepth, since it descends into each by recursion. The depth is
    counted again on the elements the parser built, since a malformed text can hide elements
    from a walk of its markup that the parser still reads. Only a regular
    file is read: a FIFO or a device would block the caller in open or never end.

    When there is no element, failure (if given) receives one sentence saying why.
*/
std::unique_ptr<juce::XmlElement> parseSmallXmlFile (const juce::File& file, juce::String* failure = nullptr);

/** How deep elements may nest. The state and the presets are one element with no children. */
constexpr int maxXmlDepth = 8;

/** How many '<' the text may hold in all, comments and attribute values included: far more than
    a file of this kind has, and few enough that the parser's recursion cannot use up a stack
    however the text is malformed. */
constexpr int maxXmlTags = 256;

/** XmlElement::getDoubleAttribute, without the undefined behaviour JUCE's number reader has on
    an exponent of more than nine digits (its int overflows): such an exponent reads as nine
    nines, which gives the same infinity or zero. */
double readNumberAttribute (const juce::XmlElement& element, const char* name, double defaultValue);

/** Larger than any preset file: a bigger one is not a preset, and reading on would be unbounded
    (a device file never ends). */
constexpr int maxSmallXmlFileBytes = 1 << 20;

} // namespace quorvane
