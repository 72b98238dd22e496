// A whole file as a string, read by blocks without a stream: a file of /proc whose process ends while
// it is read makes the read fail (ESRCH), which a stream reports by throwing; and a stream's
// characters one by one are slow in a sanitized build, where the programs tests read are large.
#pragma once

#include <filesystem>
#include <string>

namespace airhop::testing {

enum class FinalLink { kFollow, kRefuse };

// What could be read of `path`; empty where it cannot be opened (with kRefuse, also where it is a
// symbolic link).
std::string ReadWholeFile(const std::filesystem::path& path, FinalLink link = FinalLink::kFollow);

}  // namespace airhop::testing
