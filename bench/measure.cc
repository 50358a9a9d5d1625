// Checks the tool against the reference script on every input, then times
// the tool, the floor program, cp and the reference side by side and prints
// a table.
//
//   measure --tool PATH --reference PATH --floor PATH --work DIR [--runs N]
//           [--baseline PATH] [--no-reference] [--targets] INPUT...
//
// Every run works on a fresh copy of the input in DIR. Runs are interleaved:
// for each input, run 1 of each program, then run 2 of each, and so on,
// each round starting with the next program; the table gives medians. Peak memory is the child's own, from wait4.
// --baseline: a second build of the tool, checked and timed in the same
// rounds, for a before and after from one run. --no-reference: the
// reference is still checked against but not timed.
// Exits 1 when an output differs from the reference's or the tool fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double seconds = 0;
  long peak_kb = 0;  // ru_maxrss
  int status = -1;   // exit status, or -1 when killed or not started
};

// Runs argv with stdin, stdout and stderr on /dev/null and waits for it.
Sample run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  Sample sample;
  timespec start{}, stop{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return sample;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  clock_gettime(CLOCK_MONOTONIC, &stop);
  posix_spawn_file_actions_destroy(&actions);
  sample.seconds = double(stop.tv_sec - start.tv_sec) + double(stop.tv_nsec - start.tv_nsec) / 1e9;
  sample.peak_kb = usage.ru_maxrss;
  sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return sample;
}

// A new file at `to` with the bytes of `from`, copied without holding them
// in this process, which keeps its own memory (and so the children's) small.
bool copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  unlink(to.c_str());
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  static char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

long long file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Result {
  std::string name;
  long long size = 0;
  double tool = 0, floor = 0, cp = 0, reference = 0, baseline = 0;  // median seconds
  long peak_kb = 0;                                                 // the tool's highest over its runs
  long baseline_peak_kb = 0;                                        // the baseline's
};

struct Options {
  std::string tool, reference, floor, work, baseline;
  int runs = 5;
  bool targets = false;
  bool time_reference = true;
  std::vector<std::string> inputs;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--tool") {
      if (!value(options.tool)) return false;
    } else if (a == "--reference") {
      if (!value(options.reference)) return false;
    } else if (a == "--work") {
      if (!value(options.work)) return false;
    } else if (a == "--floor") {
      if (!value(options.floor)) return false;
    } else if (a == "--baseline") {
      if (!value(options.baseline)) return false;
    } else if (a == "--no-reference") {
      options.time_reference = false;
    } else if (a == "--runs") {
      std::string n;
      if (!value(n)) return false;
      options.runs = std::max(1, std::atoi(n.c_str()));
    } else if (a == "--targets") {
      options.targets = true;
    } else {
      options.inputs.push_back(a);
    }
  }
  return !options.tool.empty() && !options.reference.empty() && !options.floor.empty() &&
         !options.work.empty() && !options.inputs.empty();
}

// The tool's output and the reference's on the same input, compared by cmp.
bool check(const Options& o, const std::string& tool, const std::string& input) {
  std::string by_tool = o.work + "/check-tool", by_reference = o.work + "/check-reference";
  if (!copy_file(input, by_tool) || !copy_file(input, by_reference)) {
    std::fprintf(stderr, "measure: cannot copy %s into %s\n", input.c_str(), o.work.c_str());
    return false;
  }
  Sample t = run({tool, by_tool});
  Sample r = run({"perl", o.reference, by_reference});
  if (t.status != 0 || r.status != 0) {
    std::fprintf(stderr, "measure: %s: tool exit %d, reference exit %d\n", base_name(input).c_str(),
                 t.status, r.status);
    return false;
  }
  Sample same = run({"cmp", "-s", by_tool, by_reference});
  long long before = file_size(input), after = file_size(by_tool);
  std::printf("check %-16s %s (%lld -> %lld bytes)%s\n", base_name(input).c_str(),
              same.status == 0 ? "same as reference" : "DIFFERS from reference", before, after,
              tool == o.tool ? "" : " (baseline)");
  std::fflush(stdout);
  if (same.status != 0) {
    std::string command = "cmp '" + by_tool + "' '" + by_reference + "' | head -1 >&2";
    if (std::system(command.c_str()) != 0) {
    }
  }
  unlink(by_tool.c_str());
  unlink(by_reference.c_str());
  return same.status == 0;
}

Result time_input(const Options& o, const std::string& input) {
  Result result;
  result.name = base_name(input);
  result.size = file_size(input);
  std::string fresh = o.work + "/fresh", copied = o.work + "/copied";
  std::vector<double> tool, floor, cp, reference, baseline;
  // Each round starts one program later than the round before, so that no
  // program always runs right after the same one (the reference's memory,
  // freed just before, would slow whichever came next).
  std::vector<std::function<void()>> programs;
  programs.push_back([&] {
    copy_file(input, fresh);
    Sample t = run({o.tool, fresh});
    tool.push_back(t.seconds);
    result.peak_kb = std::max(result.peak_kb, t.peak_kb);
  });
  programs.push_back([&] {
    copy_file(input, fresh);
    floor.push_back(run({o.floor, fresh}).seconds);
  });
  if (!o.baseline.empty()) {
    programs.push_back([&] {
      copy_file(input, fresh);
      Sample b = run({o.baseline, fresh});
      baseline.push_back(b.seconds);
      result.baseline_peak_kb = std::max(result.baseline_peak_kb, b.peak_kb);
    });
  }
  programs.push_back([&] {
    copy_file(input, fresh);
    unlink(copied.c_str());
    cp.push_back(run({"cp", fresh, copied}).seconds);
  });
  if (o.time_reference) {
    programs.push_back([&] {
      copy_file(input, fresh);
      reference.push_back(run({"perl", o.reference, fresh}).seconds);
    });
  }
  for (int i = 0; i < o.runs; ++i) {
    for (std::size_t k = 0; k < programs.size(); ++k) programs[(i + k) % programs.size()]();
  }
  unlink(fresh.c_str());
  unlink(copied.c_str());
  result.tool = median(tool);
  result.floor = median(floor);
  result.cp = median(cp);
  result.reference = median(reference);
  result.baseline = median(baseline);
  return result;
}

constexpr double kMB = 1024.0 * 1024.0;

double per_mb(double seconds, long long size) { return seconds * 1000.0 / (double(size) / kMB); }

// A time in ms, or "-" for one not taken.
std::string ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds * 1000);
  return seconds > 0 ? text : "-";
}

std::string ratio(double a, double b, const char* format = "%.2f") {
  char text[32];
  std::snprintf(text, sizeof text, format, a / b);
  return a > 0 && b > 0 ? text : "-";
}

// The last column leaves out the tool's fixed cost (its peak on a tiny file).
void print_table(const std::vector<Result>& results, long fixed_kb, bool with_baseline) {
  std::printf("\n| input | size MB | tool ms | floor ms | cp ms | reference ms | tool/floor | tool/cp | tool/reference | tool ms/MB | tool peak MB | peak/size | (peak-fixed)/size |%s\n",
              with_baseline ? " baseline ms | baseline/floor | tool/baseline | baseline peak MB |" : "");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|%s\n",
              with_baseline ? "---:|---:|---:|---:|" : "");
  for (const Result& r : results) {
    double peak_mb = double(r.peak_kb) / 1024.0;
    std::printf("| %s | %.2f | %s | %s | %s | %s | %s | %s | %s | %.2f | %.1f | %.2f | %.2f |", r.name.c_str(),
                double(r.size) / kMB, ms(r.tool).c_str(), ms(r.floor).c_str(), ms(r.cp).c_str(),
                ms(r.reference).c_str(), ratio(r.tool, r.floor).c_str(), ratio(r.tool, r.cp).c_str(),
                ratio(r.tool, r.reference, "%.3f").c_str(), per_mb(r.tool, r.size), peak_mb,
                peak_mb * kMB / double(r.size), double(r.peak_kb - fixed_kb) * 1024.0 / double(r.size));
    if (with_baseline) {
      std::printf(" %s | %s | %s | %.1f |", ms(r.baseline).c_str(), ratio(r.baseline, r.floor).c_str(),
                  ratio(r.tool, r.baseline, "%.3f").c_str(), double(r.baseline_peak_kb) / 1024.0);
    }
    std::printf("\n");
  }
}

const Result* find(const std::vector<Result>& results, const char* name) {
  for (const Result& r : results)
    if (r.name == name) return &r;
  return nullptr;
}

void print_targets(const std::vector<Result>& results) {
  auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
  std::printf("\nTargets:\n");
  const Result* r50 = find(results, "realistic-50m");
  const Result* r10 = find(results, "realistic-10m");
  const Result* r200 = find(results, "realistic-200m");
  const Result* r20k = find(results, "realistic-20k");
  if (r50) {
    double speedup = r50->reference / r50->tool, over_cp = r50->tool / r50->cp;
    if (r50->reference > 0) {
      std::printf("- 50 MB: %.1f times faster than the reference (at least 3): %s\n", speedup, verdict(speedup >= 3));
    }
    std::printf("- 50 MB: %.2f times cp (at most 5): %s\n", over_cp, verdict(over_cp <= 5));
    const double over_floor = r50->tool / r50->floor;
    std::printf("- 50 MB: %.2f times the floor (at most 2.2): %s\n", over_floor, verdict(over_floor <= 2.2));
  }
  for (const Result& r : results) {
    if (r.size < 10 * (1 << 20) || r.size > 201 * (1 << 20)) continue;
    const double over_floor = r.tool / r.floor;
    std::printf("- %s: %.2f times the floor (10 to 200 MB: at most 2.4): %s\n", r.name.c_str(), over_floor,
                verdict(over_floor <= 2.4));
  }
  if (r10 && r200) {
    double ratio = per_mb(r200->tool, r200->size) / per_mb(r10->tool, r10->size);
    std::printf("- linear: ms/MB at 200 MB is %.2f times that at 10 MB (at most 1.25): %s\n", ratio,
                verdict(ratio <= 1.25));
  }
  if (r50) {
    double base = per_mb(r50->tool, r50->size);
    for (const Result& r : results) {
      if (r.name.rfind("realistic-", 0) == 0) continue;
      double ratio = per_mb(r.tool, r.size) / base;
      std::printf("- %s: ms/MB %.2f times that of realistic-50m (at most 3): %s\n", r.name.c_str(), ratio,
                  verdict(ratio <= 3));
    }
  }
  if (r20k) {
    double ratio = r20k->tool / r20k->cp;
    std::printf("- 20 KB: %.2f times cp (at most 2): %s\n", ratio, verdict(ratio <= 2));
  }
  for (const Result& r : results) {
    double ratio = double(r.peak_kb) * 1024.0 / double(r.size);
    if (ratio > 3.2) std::printf("- %s: peak %.2f times its size (at most 3.2): NOT MET\n", r.name.c_str(), ratio);
  }
  double worst = 0;
  for (const Result& r : results) {
    if (r.size >= 1 << 20) worst = std::max(worst, double(r.peak_kb) * 1024.0 / double(r.size));
  }
  std::printf("- peak memory on inputs of 1 MB and more: at most %.2f times the size (at most 3.2): %s\n", worst,
              verdict(worst <= 3.2));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: measure --tool PATH --reference PATH --floor PATH --work DIR [--runs N] [--baseline PATH] [--no-reference] [--targets] INPUT...\n");
    return 2;
  }
  bool same = true;
  for (const std::string& input : options.inputs) {
    same &= check(options, options.tool, input);
    if (!options.baseline.empty()) same &= check(options, options.baseline, input);
  }
  if (!same) {
    std::fprintf(stderr, "measure: the tool's output differs from the reference's; nothing timed\n");
    return 1;
  }

  // The tool's fixed cost: a one-line file without a header.
  std::string floor_input = options.work + "/floor-input";
  if (FILE* f = std::fopen(floor_input.c_str(), "wb")) {
    std::fputs("x = 1\r\n", f);
    std::fclose(f);
  }
  Sample fixed = run({options.tool, floor_input});
  unlink(floor_input.c_str());

  std::vector<Result> results;
  for (const std::string& input : options.inputs) {
    results.push_back(time_input(options, input));
    std::fprintf(stderr, "timed %s\n", results.back().name.c_str());
  }
  print_table(results, fixed.peak_kb, !options.baseline.empty());
  std::printf("\nRuns per program: %d, interleaved; medians. The tool's peak on a 7-byte file: %.1f MB.\n", options.runs,
              double(fixed.peak_kb) / 1024.0);
  if (options.targets) print_targets(results);
  return 0;
}
