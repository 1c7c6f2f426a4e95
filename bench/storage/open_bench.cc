// Opening an existing, up-to-date database file: the cost every command pays
// before it does any work. Target: median under 5 ms.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "benchmark/benchmark.h"
#include "storage/database.h"

namespace {

namespace fs = std::filesystem;

// Owns a fresh directory under the system temp directory, made by mkdtemp and removed with its
// contents on destruction. path() names a database file inside it.
class TempFile {
 public:
  TempFile() {
    std::string tmpl = (fs::temp_directory_path() / "orbisk-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place in the buffer, so tmpl holds the real name afterwards.
    // Failure aborts, since no benchmark can run without the directory.
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    dir_ = tmpl;
  }
  ~TempFile() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path() const { return (dir_ / "orbisk.db").string(); }

 private:
  fs::path dir_;
};

void BM_OpenUpToDate(benchmark::State& state) {
  TempFile file;
  {
    auto db = orbisk::storage::Open(file.path());
    if (!db.ok()) {
      state.SkipWithError(std::string(db.status().message()).c_str());
      return;
    }
    // Some pages so the file is not trivially small.
    auto status = (*db)->Exec(
        "INSERT INTO properties (uuid, name, url) VALUES ('u', 'n', 'https://example.com/');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO scrape_results (id, property_id, url, title, text) "
        "SELECT 'p' || i, 1, 'https://example.com/' || i, 'Page ' || i, "
        "'words of page number ' || i FROM n;");
    if (!status.ok()) {
      state.SkipWithError(std::string(status.message()).c_str());
      return;
    }
  }
  // Each iteration opens the already populated file and closes it again, so the timing covers one
  // open and close.
  for (auto _ : state) {
    auto db = orbisk::storage::Open(file.path());
    if (!db.ok()) {
      state.SkipWithError(std::string(db.status().message()).c_str());
      return;
    }
    benchmark::DoNotOptimize(db);
    (*db)->Close().IgnoreError();
  }
}
// Five repetitions, reported in milliseconds, give the median that is checked against the 5 ms
// target.
BENCHMARK(BM_OpenUpToDate)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
