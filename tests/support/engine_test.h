// What every engine test starts from: the support headers, their helpers'
// names in the tests' own namespace, and the messages the engine shows.
#ifndef KARVE_TESTS_SUPPORT_ENGINE_TEST_H_
#define KARVE_TESTS_SUPPORT_ENGINE_TEST_H_

#include <string>
#include <vector>

#include "tests/support/error_codes.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/temp_dir.h"

namespace karve::testing {

// The messages an Owner was shown, in order.
using Messages = std::vector<std::string>;

// The message a failure with `code` shows: "Error Code:2", or with another
// of the engine's prefixes ("lpMapAddr Error Code:").
inline std::string Code(int code) { return "Error Code:" + std::to_string(code); }
inline std::string Code(const char* prefix, int code) { return prefix + std::to_string(code); }

}  // namespace karve::testing

namespace karve {

namespace codes = testing::codes;
using testing::Call;
using testing::CallName;
using testing::CanCutMappedFiles;
using testing::Code;
using testing::CutMappedFile;
using testing::FaultyFileServices;
using testing::IndexFileSizeFor;
using testing::kMiB;
using testing::MakeSparseFile;
using testing::Messages;
using testing::NamesIn;
using testing::NoTemporaryFiles;
using testing::PatternBytes;
using testing::PlanFor;
using testing::ReadFile;
using testing::RecordingOwner;
using testing::SameBytes;
using testing::TempDir;
using testing::WriteFile;
using testing::WritePatternFile;

}  // namespace karve

#endif  // KARVE_TESTS_SUPPORT_ENGINE_TEST_H_
