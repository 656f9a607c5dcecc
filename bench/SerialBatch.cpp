// tramelka_serial_batch FILE...: the batch as tramelka-cli ran it before its files were
// pipelined (job/BatchRun.h: the already-marked check, then the whole job, one file after
// the other), for bench/run to time beside tramelka-cli in the same run. Stops at the
// first failure with status 1.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "job/AlreadyMarked.h"
#include "job/BatchRun.h"
#include "job/ProcessFile.h"

namespace {

class Serial final : public tramelka::BatchList {
 public:
  explicit Serial(std::vector<std::string> files) : files_(std::move(files)) {}
  bool failed = false;

 private:
  std::size_t Count() override { return files_.size(); }
  std::string Path(std::size_t i) override { return files_[i]; }
  void Skipped(std::size_t) override {}
  bool End(std::size_t i, std::exception_ptr error) override {
    if (!error) return true;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tramelka_serial_batch: %s: %s\n", files_[i].c_str(), e.what());
    }
    failed = true;
    return false;
  }
  std::vector<std::string> files_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s FILE...\n", argv[0]);
    return 2;
  }
  Serial run(std::vector<std::string>(argv + 1, argv + argc));
  tramelka::RunBatch(run, [](const std::string& path, const tramelka::BatchList::Notifications&) {
    if (tramelka::AlreadyMarked(path)) return false;
    tramelka::ProcessFile(path, {}, {});
    return true;
  });
  return run.failed ? 1 : 0;
}
