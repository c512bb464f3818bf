#include "support/flags/flags.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "support/text/number.h"
#include "support/text/quote.h"

namespace feedprobe::flags {
namespace {

bool IsZero(const std::string& v) { return v.empty(); }
bool IsZero(int64_t v) { return v == 0; }
bool IsZero(bool v) { return !v; }
// Negative zero counts as non-zero, so a default of -0.0 is shown in the usage as "(default -0)".
bool IsZero(double v) { return v == 0 && !std::signbit(v); }
bool IsZero(std::chrono::nanoseconds v) { return v.count() == 0; }
bool IsZero(const std::vector<std::string>& v) { return v.empty(); }

void AppendValue(std::string* out, const std::string& v) {
  text::AppendQuoted(out, v);
}
void AppendValue(std::string* out, int64_t v) { text::AppendInt(out, v); }
void AppendValue(std::string* out, bool v) { *out += v ? "true" : "false"; }
void AppendValue(std::string* out, double v) { text::AppendShortest(out, v); }
void AppendValue(std::string* out, std::chrono::nanoseconds v) {
  *out += FormatDuration(v);
}
// Never called: a list starts empty, and an empty default is not shown.
void AppendValue(std::string*, const std::vector<std::string>&) {}

// The pointer only selects the overload, here and in ParseValue; it is not read.
const char* KindWord(const std::string*) { return "string"; }
const char* KindWord(const int64_t*) { return "int"; }
// Null makes Usage leave out the kind, as a bool option takes no separate value.
const char* KindWord(const bool*) { return nullptr; }
const char* KindWord(const double*) { return "float"; }
const char* KindWord(const std::chrono::nanoseconds*) { return "duration"; }
const char* KindWord(const std::vector<std::string>*) { return "string"; }

Result<std::string> ParseValue(std::string_view text, const std::string*) {
  return {std::string(text), Error()};
}
Result<int64_t> ParseValue(std::string_view text, const int64_t*) {
  return ParseInt(text);
}
Result<bool> ParseValue(std::string_view text, const bool*) {
  return ParseBool(text);
}
Result<double> ParseValue(std::string_view text, const double*) {
  return ParseFloat(text);
}
Result<std::chrono::nanoseconds> ParseValue(std::string_view text,
                                            const std::chrono::nanoseconds*) {
  return ParseDuration(text);
}

// Sets *target to the parsed value, or for a list appends it.
template <typename T>
void Store(T* target, T value) {
  *target = std::move(value);
}
// Appending is what lets a repeated list option collect its values; the matching ParseValue gives
// one element, not a list.
void Store(std::vector<std::string>* target, std::string value) {
  target->push_back(std::move(value));
}
Result<std::string> ParseValue(std::string_view text,
                               const std::vector<std::string>*) {
  return {std::string(text), Error()};
}

}  // namespace

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

template <typename T>
void FlagSet::Define(std::string_view name, T* target, T default_value,
                     std::string usage) {
  // The first fault stays and closes the set: later definitions neither set their target nor
  // appear in the usage.
  if (!definition_fault_.empty()) return;
  std::string why;
  // The empty name must be ruled out first, since the next test reads name[0].
  if (name.empty()) {
    why = "empty name";
  } else if (name[0] == '-' || name.find('=') != std::string_view::npos) {
    why = "name " + text::Quote(name) + " begins with - or holds =";
  } else if (flags_.find(name) != flags_.end()) {
    why = "-" + std::string(name) + " defined twice";
  } else if (target == nullptr) {
    why = "-" + std::string(name) + " has no target";
  }
  if (!why.empty() || target == nullptr) {
    definition_fault_ = "bad flag definition: " + why;
    return;
  }
  *target = default_value;
  // Moves default_value away, so the target has to be set before this. Target and default share T,
  // which the std::get in Parse relies on.
  flags_.emplace(std::string(name),
                 Flag{target, std::move(default_value), std::move(usage)});
}

void FlagSet::String(std::string_view name, std::string* target,
                     std::string default_value, std::string usage) {
  Define(name, target, std::move(default_value), std::move(usage));
}

void FlagSet::Int(std::string_view name, int64_t* target, int64_t default_value,
                  std::string usage) {
  Define(name, target, default_value, std::move(usage));
}

void FlagSet::Bool(std::string_view name, bool* target, bool default_value,
                   std::string usage) {
  Define(name, target, default_value, std::move(usage));
}

void FlagSet::Float(std::string_view name, double* target, double default_value,
                    std::string usage) {
  Define(name, target, default_value, std::move(usage));
}

void FlagSet::Duration(std::string_view name, std::chrono::nanoseconds* target,
                       std::chrono::nanoseconds default_value,
                       std::string usage) {
  Define(name, target, default_value, std::move(usage));
}

void FlagSet::Strings(std::string_view name, std::vector<std::string>* target,
                      std::string usage) {
  Define(name, target, std::vector<std::string>(), std::move(usage));
}

ParseResult FlagSet::Fault(std::string_view message) const {
  ParseResult result;
  result.status = ParseResult::Status::kFault;
  result.diagnostics.assign(message);
  result.diagnostics += '\n';
  result.diagnostics += Usage();
  return result;
}

ParseResult FlagSet::Parse(std::span<const std::string_view> args) {
  // Returns before the reset, so the targets stay as they are.
  if (!definition_fault_.empty()) return Fault(definition_fault_);
  for (auto& entry : flags_) {
    const Flag& flag = entry.second;
    std::visit(
        [&flag](auto* target) {
          using T = std::remove_pointer_t<decltype(target)>;
          *target = std::get<T>(flag.default_value);
        },
        flag.target);
  }

  size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    // The size test stops at an empty argument or a lone dash and also makes arg[1] readable
    // below.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    // Not empty: a lone "-" and a plain "--" have left the loop already, so name[0] exists.
    std::string_view name = arg.substr(dashes);
    if (name[0] == '-' || name[0] == '=') {
      return Fault("bad flag syntax: " + std::string(arg));
    }
    // From here i is the argument after the option, where a separate value would be.
    ++i;
    std::string_view value;
    bool has_value = false;
    // The first = splits: -host=a=b gives the value a=b, and -host= gives an empty value that
    // still counts as given.
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Reached only when the lookup fails, so a program's own h or help wins.
      if (name == "h" || name == "help") {
        // Options before the request keep the values they were given.
        return {ParseResult::Status::kHelp, Usage(), {}};
      }
      return Fault("flag provided but not defined: -" + std::string(name));
    }
    Flag& flag = it->second;

    // Bool is handled apart because it must not consume the next argument and its fault is worded
    // differently.
    if (bool* const* target = std::get_if<bool*>(&flag.target)) {
      if (!has_value) {
        **target = true;
        continue;
      }
      const Result<bool> parsed = ParseBool(value);
      if (!parsed.err.ok()) {
        return Fault("invalid boolean value " + text::Quote(value) + " for -" +
                     std::string(name) + ": " +
                     std::string(parsed.err.message()));
      }
      **target = parsed.value;
      continue;
    }

    if (!has_value) {
      if (i == args.size()) {
        return Fault("flag needs an argument: -" + std::string(name));
      }
      // Taken whatever it looks like: in "-host -port" the host becomes -port.
      value = args[i++];
    }
    const Error err = std::visit(
        [value](auto* target) {
          // Stored only when it parses, so a faulty value leaves the target with its default or
          // earlier value.
          auto parsed = ParseValue(value, target);
          if (parsed.err.ok()) Store(target, std::move(parsed.value));
          return parsed.err;
        },
        flag.target);
    if (!err.ok()) {
      return Fault("invalid value " + text::Quote(value) + " for flag -" +
                   std::string(name) + ": " + std::string(err.message()));
    }
  }

  ParseResult result;
  // When every argument was used, i equals args.size() and rest is empty.
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

ParseResult FlagSet::ParseArgv(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Parse(args);
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    out += "  -";
    out += name;
    if (const char* kind = std::visit(
            [](auto* target) { return KindWord(target); }, flag.target)) {
      out += ' ';
      out += kind;
    }
    out += "\n    \t";
    out += flag.usage;
    std::visit(
        [&out](const auto& value) {
          // An int default of 0 shows nothing, while -3 shows "(default -3)".
          if (IsZero(value)) return;
          out += " (default ";
          AppendValue(&out, value);
          out += ')';
        },
        flag.default_value);
    out += '\n';
  }
  return out;
}

}  // namespace feedprobe::flags
