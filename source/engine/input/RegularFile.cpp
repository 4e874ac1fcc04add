#include "engine/input/RegularFile.h"

#include <sys/stat.h>

namespace quorvane
{

juce::String checkRegularFile (const juce::File& file)
{
    struct stat info {};

    if (file.getFullPathName().isEmpty() || stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "The file " + file.getFullPathName() + " does not exist.";

    if (S_ISREG (info.st_mode))
        return {};

    const auto* kind = S_ISDIR (info.st_mode)  ? "a folder"
                     : S_ISFIFO (info.st_mode) ? "a FIFO"
                     : S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode) ? "a device"
                     : S_ISSOCK (info.st_mode) ? "a socket"
                                               : "no ordinary file";

    return juce::String ("The path ") + file.getFullPathName() + " is " + kind + ", not a file that can be read.";
}

juce::int64 fileVersionKey (const juce::File& file)
{
    struct stat info {};
    juce::String key (file.getFullPathName());

    if (stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        key << '|' << (juce::int64) info.st_ino << '|' << (juce::int64) info.st_size
            << '|' << (juce::int64) info.st_mtim.tv_sec << '.' << (juce::int64) info.st_mtim.tv_nsec;

    return key.hashCode64();
}

} // namespace quorvane
