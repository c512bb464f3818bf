// Fuzzes feedprobe::flags::FlagSet with arbitrary argument vectors: the input
// split at NUL bytes, each piece one argument.
//
// The set is shaped like feed-probe's (host, port) with one option of each
// other kind. The result is checked against a small model of the accepted
// forms written from the FlagSet contract: the status, the values of all
// targets for kOk and kFault, the rest for kOk and the diagnostics (empty
// for kOk, the usage text for kHelp, the fault line and the usage text for
// kFault). Parsing the same arguments again with ParseArgv must give the
// same outcome, the targets being reset first. Each argument is also given
// to the value parsers, whose accepted values must read back from their
// canonical texts.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "support/flags/flags.h"
#include "support/text/quote.h"

namespace {

using feedprobe::Result;
using feedprobe::flags::FlagSet;
using feedprobe::flags::ParseResult;
using feedprobe::fuzz::Check;
using feedprobe::fuzz::Escape;
using Status = ParseResult::Status;
using std::chrono::nanoseconds;

constexpr std::string_view kProgram = "feed-probe";

struct Values {
  std::string host = "localhost";
  int64_t port = 33005;
  bool verbose = false;
  double ratio = 0.5;
  nanoseconds timeout = std::chrono::seconds(30);

  friend bool operator==(const Values& a, const Values& b) {
    const bool same_ratio =
        a.ratio == b.ratio || (std::isnan(a.ratio) && std::isnan(b.ratio));
    return a.host == b.host && a.port == b.port && a.verbose == b.verbose &&
           same_ratio && a.timeout == b.timeout;
  }
};

std::string Show(const Values& v) {
  return "host=" + Escape(v.host) + " port=" + std::to_string(v.port) +
         " verbose=" + (v.verbose ? "true" : "false") +
         " ratio=" + std::to_string(v.ratio) +
         " timeout=" + std::to_string(v.timeout.count()) + "ns";
}

void Define(FlagSet* set, Values* v) {
  const Values d;
  set->String("host", &v->host, d.host, "VRS host to connect to");
  set->Int("port", &v->port, d.port, "VRS port to connect to");
  set->Bool("verbose", &v->verbose, d.verbose, "log every line");
  set->Float("ratio", &v->ratio, d.ratio, "share of lines to sample");
  set->Duration("timeout", &v->timeout, d.timeout, "connect time-out");
}

// What Parse should give: the status, the values, the rest (kOk) and the
// fault line (kFault).
struct Expected {
  Status status = Status::kOk;
  Values values;
  std::vector<std::string> rest;
  std::string fault;
};

// Parses value into *target with parse, or records the fault.
template <typename T, typename Parse>
bool Take(std::string_view name, std::string_view value, T* target, Parse parse,
          Expected* e) {
  const Result<T> r = parse(value);
  if (!r.err.ok()) {
    Check(r.err.SameAs(feedprobe::flags::ParseError()) ||
              r.err.SameAs(feedprobe::flags::RangeError()),
          "a value fails with ParseError or RangeError", [&] {
            return "value: " + Escape(value) +
                   "\nerror: " + Escape(r.err.message());
          });
    e->status = Status::kFault;
    e->fault = "invalid value " + feedprobe::text::Quote(value) +
               " for flag -" + std::string(name) + ": " +
               std::string(r.err.message());
    return false;
  }
  *target = r.value;
  return true;
}

Expected Model(const std::vector<std::string_view>& args) {
  Expected e;
  Values& v = e.values;
  size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    // A lone "-", an empty argument or a non-option ends the options.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name[0] == '-' || name[0] == '=') {
      e.status = Status::kFault;
      e.fault = "bad flag syntax: " + std::string(arg);
      return e;
    }
    ++i;
    const size_t eq = name.find('=');
    const bool has_value = eq != std::string_view::npos;
    std::string_view value = has_value ? name.substr(eq + 1) : "";
    name = name.substr(0, eq);

    if (name == "verbose") {
      if (!has_value) {
        v.verbose = true;
        continue;
      }
      const Result<bool> b = feedprobe::flags::ParseBool(value);
      if (!b.err.ok()) {
        e.status = Status::kFault;
        e.fault = "invalid boolean value " + feedprobe::text::Quote(value) +
                  " for -verbose: " + std::string(b.err.message());
        return e;
      }
      v.verbose = b.value;
      continue;
    }
    if (name != "host" && name != "port" && name != "ratio" &&
        name != "timeout") {
      if (name == "h" || name == "help") {
        e.status = Status::kHelp;
      } else {
        e.status = Status::kFault;
        e.fault = "flag provided but not defined: -" + std::string(name);
      }
      return e;
    }
    if (!has_value) {
      if (i == args.size()) {
        e.status = Status::kFault;
        e.fault = "flag needs an argument: -" + std::string(name);
        return e;
      }
      value = args[i++];
    }
    bool ok = true;
    if (name == "host") {
      v.host = std::string(value);
    } else if (name == "port") {
      ok = Take(name, value, &v.port, feedprobe::flags::ParseInt, &e);
    } else if (name == "ratio") {
      ok = Take(name, value, &v.ratio, feedprobe::flags::ParseFloat, &e);
    } else {
      ok = Take(name, value, &v.timeout, feedprobe::flags::ParseDuration, &e);
    }
    if (!ok) return e;
  }
  e.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return e;
}

std::string ShowArgs(const std::vector<std::string_view>& args) {
  std::string s;
  for (const std::string_view a : args) s += Escape(a) + " ";
  return s;
}

void CheckResult(const std::vector<std::string_view>& args,
                 const ParseResult& got, const Values& values,
                 const Expected& want, const std::string& usage) {
  const auto ctx = [&] {
    return "args: " + ShowArgs(args) +
           "\nstatus: " + std::to_string(static_cast<int>(got.status)) +
           " (want " + std::to_string(static_cast<int>(want.status)) +
           ")\ndiagnostics: " + Escape(got.diagnostics);
  };
  const auto with_values = [&] {
    return ctx() + "\nvalues: " + Show(values) +
           "\nwant:   " + Show(want.values);
  };
  Check(got.status == want.status, "the status follows the accepted forms",
        ctx);
  Check(got.ExitStatus() == (want.status == Status::kFault ? 2 : 0),
        "the exit status goes with the status", ctx);
  switch (got.status) {
    case Status::kOk:
      Check(got.diagnostics.empty(), "kOk has no diagnostics", ctx);
      Check(values == want.values, "kOk leaves the targets consistent",
            with_values);
      Check(got.rest == want.rest,
            "kOk hands back the arguments from where parsing stopped", ctx);
      break;
    case Status::kHelp:
      Check(got.diagnostics == usage, "help gives the usage text", ctx);
      Check(got.rest.empty(), "help has no rest", ctx);
      break;
    case Status::kFault:
      Check(got.diagnostics.ends_with(usage),
            "fault diagnostics end with the usage text", ctx);
      Check(got.diagnostics.size() == want.fault.size() + 1 + usage.size() &&
                got.diagnostics.starts_with(want.fault) &&
                got.diagnostics[want.fault.size()] == '\n',
            "a fault is one message line and the usage text",
            [&] { return ctx() + "\nwant line: " + Escape(want.fault); });
      Check(values == want.values,
            "after a fault the targets hold the values set before it",
            with_values);
      Check(got.rest.empty(), "a fault has no rest", ctx);
      break;
  }
}

// Values the parsers accept read back from their canonical texts.
void CheckValueParsers(std::string_view arg) {
  if (const Result<int64_t> i = feedprobe::flags::ParseInt(arg); i.err.ok()) {
    const Result<int64_t> back =
        feedprobe::flags::ParseInt(std::to_string(i.value));
    Check(back.err.ok() && back.value == i.value,
          "ParseInt reads its value back",
          [&] { return "arg: " + Escape(arg); });
  }
  if (const Result<nanoseconds> d = feedprobe::flags::ParseDuration(arg);
      d.err.ok()) {
    const std::string text = feedprobe::flags::FormatDuration(d.value);
    const Result<nanoseconds> back = feedprobe::flags::ParseDuration(text);
    Check(back.err.ok() && back.value == d.value,
          "ParseDuration reads FormatDuration back", [&] {
            return "arg: " + Escape(arg) + "\nformatted: " + Escape(text) +
                   "\nparsed: " + std::to_string(d.value.count()) +
                   "\nback: " + std::to_string(back.value.count());
          });
  }
  (void)feedprobe::flags::ParseFloat(arg);
  (void)feedprobe::flags::ParseBool(arg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  if (!in.empty()) {
    for (size_t start = 0;;) {
      const size_t nul = in.find('\0', start);
      args.push_back(in.substr(start, nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }

  Values values;
  FlagSet set{std::string(kProgram)};
  Define(&set, &values);
  const std::string usage = set.Usage();
  Check(usage.starts_with("Usage of feed-probe:\n") && usage.ends_with("\n"),
        "the usage text names the program", [&] { return Escape(usage); });

  const Expected want = Model(args);
  const ParseResult got = set.Parse(args);
  CheckResult(args, got, values, want, usage);

  // Again through argv, on the same set: the targets start from the defaults
  // again. The pieces hold no NUL, so argv carries them whole.
  std::vector<std::string> owned(args.begin(), args.end());
  std::vector<const char*> argv = {kProgram.data()};
  for (const std::string& a : owned) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const ParseResult again =
      set.ParseArgv(static_cast<int>(argv.size() - 1), argv.data());
  CheckResult(args, again, values, want, usage);

  for (const std::string_view a : args) CheckValueParsers(a);
  return 0;
}
