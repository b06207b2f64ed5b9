// karve-cli: the command-line front end over the same engine as the dialog.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index_file.h"
#include "engine/split_plan.h"
#include "platform/file_services.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: karve-cli COMMAND [ARGS]\n"
    "\n"
    "Splits a file into numbered parts plus an index, and joins them back.\n"
    "\n"
    "Commands:\n"
    "  info INDEX     show the plan an index file holds and check its parts\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the operation failed, 2 on a usage error.\n";

int UsageError(const char* fmt, const char* arg) {
  std::fprintf(stderr, "karve-cli: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\nTry 'karve-cli --help' for more information.\n");
  return kExitUsage;
}

int Info(const std::filesystem::path& index_path) {
  karve::SplitInfo info;
  int code = 0;
  if (karve::ReadIndexFile(index_path, info, &code) != 1) {
    std::fprintf(stderr, "karve-cli: %s: %.*s\n", index_path.c_str(),
                 static_cast<int>(karve::platform::ErrorText(code).size()),
                 karve::platform::ErrorText(code).data());
    return kExitFailed;
  }
  std::printf("Index:        %s\n", index_path.c_str());
  std::printf("Rebuilds:     %s\n", info.strFilePath.c_str());
  std::printf("Total size:   %" PRIu64 "\n", info.ullTotalSize);
  std::printf("Block size:   %" PRIu64 "\n", info.ullBlockSize);
  std::printf("Block count:  %" PRIu64 "\n", info.ullBlockCount);

  if (info.ullBlockSize == 0 || info.ullBlockCount > karve::kMaxPartCount ||
      info.ullBlockCount < karve::BlockCountFor(info.ullTotalSize, info.ullBlockSize)) {
    std::fprintf(stderr, "karve-cli: %s: the index cannot describe a rebuild\n",
                 index_path.c_str());
    return kExitFailed;
  }

  auto& fs = karve::platform::SystemFileServices();
  bool complete = true;
  std::uint64_t offset = 0;
  for (std::uint64_t n = 1; n <= info.ullBlockCount; ++n) {
    const std::uint64_t need = std::min(info.ullBlockSize, info.ullTotalSize - offset);
    offset += need;
    const auto part = karve::PartPathFor(info.strFilePath, static_cast<std::int32_t>(n));
    karve::platform::ScopedFile file(fs, fs.OpenForRead(part));
    std::uint64_t have = 0;
    if (!file.valid() || !fs.GetSize(file.get(), &have)) {
      if (need == 0) {
        std::printf("  %s: not needed\n", part.c_str());
        continue;
      }
      const auto text = karve::platform::ErrorText(fs.LastError());
      std::printf("  %s: missing (%.*s), needs %" PRIu64 " bytes\n", part.c_str(),
                  static_cast<int>(text.size()), text.data(), need);
      complete = false;
    } else if (have < need) {
      std::printf("  %s: short, %" PRIu64 " of %" PRIu64 " bytes\n", part.c_str(), have, need);
      complete = false;
    } else {
      std::printf("  %s: ok, %" PRIu64 " bytes\n", part.c_str(), need);
    }
  }
  std::printf(complete ? "All parts are there.\n" : "Some parts are missing or short.\n");
  return complete ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string_view command = args[0];
  if (command == "-h" || command == "--help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "-V" || command == "--version") {
    std::printf("karve-cli %s\n", KARVE_VERSION);
    return kExitOk;
  }
  if (command == "info") {
    if (args.size() != 2) return UsageError("%s", "info takes exactly one INDEX");
    return Info(std::filesystem::path(args[1]));
  }
  return UsageError("unknown command '%s'", argv[1]);
}
