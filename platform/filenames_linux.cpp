#include "platform/filenames.h"

namespace morvane {

std::string FileNameKey(const std::filesystem::path& resolved) { return resolved.string(); }

}  // namespace morvane
