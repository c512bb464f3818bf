/*
 * Splits a page into lines and runs them through one Checker, which keeps the family now open, the
 * family names already seen and the histogram series read so far. A HELP line closes the family
 * before it and opens the next, a TYPE line completes it, and samples are judged against it, so
 * lines must be fed in page order. Histogram rules that need the whole family wait for the next
 * HELP or the end of the page. A fault is recorded and reading goes on, so one page can yield
 * several problems.
 */
#include "cmd/feed-watch/exposition_check.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "feedprobe/text/utf8.h"

namespace feed_watch {
namespace {

bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(s);
    if (!r.valid) return false;
    // The length of a valid rune is what moves the loop forward, so it must be above zero.
    s.remove_prefix(static_cast<size_t>(r.len));
  }
  return true;
}

bool IsNameStart(char c, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         (colon && c == ':');
}

// colon is true for metric names and false for label names. A digit may stand anywhere but first:
// "a1" passes, "1a" does not.
bool IsName(std::string_view s, bool colon) {
  if (s.empty() || !IsNameStart(s[0], colon)) return false;
  for (char c : s) {
    if (!IsNameStart(c, colon) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool EndsWith(std::string_view s, std::string_view end) {
  // The size test comes first: for a text shorter than the ending the unsigned subtraction would
  // wrap and substr would throw.
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

bool ParseValue(std::string_view text, double* v) {
  if (text == "NaN") {
    *v = std::numeric_limits<double>::quiet_NaN();
  } else if (text == "+Inf") {
    *v = std::numeric_limits<double>::infinity();
  } else if (text == "-Inf") {
    *v = -std::numeric_limits<double>::infinity();
  } else {
    const char* end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, *v);
    // The whole text must be used up, so "1x" fails although from_chars reads the 1. A number too
    // large for a double fails through ec.
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
  }
  return true;
}

// Checks the escapes of an escaped text; quote: whether \" is allowed.
bool ValidEscapes(std::string_view s, bool quote) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') continue;
    // Stepping onto the escaped character keeps it from being read as the start of another escape:
    // in \\n the second backslash is used up and n is plain text. A backslash in last place has
    // nothing to escape.
    if (++i == s.size()) return false;
    if (s[i] != '\\' && s[i] != 'n' && !(quote && s[i] == '"')) return false;
  }
  return true;
}

struct Family {
  std::string name;
  std::string type;
};

// One histogram series (its labels without le) as read so far.
struct HistogramSeries {
  // Starts at minus infinity so that a finite first bound passes the ascending test.
  double last_le = -std::numeric_limits<double>::infinity();
  double last_count = 0;
  bool inf = false;
  // Held until EndFamily, as _count may come after the bucket it must equal.
  double inf_count = 0;
  bool sum = false;
  bool count = false;
  double count_value = 0;
};

class Checker {
 public:
  explicit Checker(ExpositionCheck* out) : out_(out) {}

  void Line(std::string_view line, size_t n) {
    line_ = n;
    if (line.rfind("# HELP ", 0) == 0) return Help(line.substr(7));
    if (line.rfind("# TYPE ", 0) == 0) return Type(line.substr(7));
    if (!line.empty() && line[0] == '#') return;  // a comment
    Sample(line);
  }

  void End() { EndFamily(); }

  // Uses the number of the line last given to Line. A fault found while a family closes therefore
  // carries the number of the next HELP line, or of the last line of the page.
  void Problem(const std::string& what) {
    out_->problems.push_back("line " + std::to_string(line_) + ": " + what);
  }

 private:
  void Help(std::string_view rest) {
    const size_t sp = rest.find(' ');
    const std::string_view name = rest.substr(0, sp);
    const std::string_view text =
        sp == std::string_view::npos ? "" : rest.substr(sp + 1);
    // Must run before family_ is replaced, since its messages name the family being closed.
    EndFamily();
    if (!IsName(name, true)) Problem("bad metric name in HELP");
    if (text.empty()) Problem("HELP without text");
    if (!ValidEscapes(text, false)) Problem("bad escape in HELP");
    if (!seen_.insert(std::string(name)).second) {
      Problem("family " + std::string(name) + " appears twice");
    }
    // The empty type marks a family whose TYPE is still to come; both Type and Sample test for it.
    family_ = {std::string(name), ""};
    out_->families.push_back(family_.name);
    samples_in_family_ = 0;
  }

  void Type(std::string_view rest) {
    const size_t sp = rest.find(' ');
    const std::string_view name = rest.substr(0, sp);
    const std::string_view type =
        sp == std::string_view::npos ? "" : rest.substr(sp + 1);
    if (name != family_.name) Problem("TYPE without its HELP just before");
    if (!family_.type.empty() || samples_in_family_ > 0) {
      Problem("TYPE after samples or twice");
    }
    if (type != "counter" && type != "gauge" && type != "histogram" &&
        type != "summary" && type != "untyped") {
      Problem("unknown type " + std::string(type));
    }
    if (type == "counter" && !EndsWith(name, "_total")) {
      Problem("counter " + std::string(name) + " does not end in _total");
    }
    if (type != "counter" && EndsWith(name, "_total")) {
      Problem(std::string(name) + " ends in _total but is no counter");
    }
    // Kept even when the type is unknown, so that the samples after it are not also reported as
    // coming before their TYPE.
    family_.type = type;
  }

  void Sample(std::string_view line) {
    if (family_.type.empty()) Problem("sample before HELP and TYPE");
    ++samples_in_family_;
    size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
    const std::string_view name = line.substr(0, i);
    std::vector<std::pair<std::string, std::string>> labels;
    std::string key(name);
    if (i < line.size() && line[i] == '{') {
      // open remembers the brace, so that the label set can be added to key exactly as written.
      const size_t open = i++;
      std::set<std::string> names;
      while (i < line.size() && line[i] != '}') {
        size_t eq = line.find('=', i);
        // Faults that leave the rest of the line unreadable return at once; after the others
        // parsing goes on, so one line can give several problems.
        if (eq == std::string_view::npos) return Problem("label without =");
        const std::string label(line.substr(i, eq - i));
        if (!IsName(label, false)) Problem("bad label name " + label);
        if (!names.insert(label).second) Problem("label " + label + " twice");
        if (eq + 1 >= line.size() || line[eq + 1] != '"') {
          return Problem("label value not quoted");
        }
        // j looks for the closing quote and takes an escape as two characters, so \" does not end
        // the value. A backslash in last place carries j past the end, which the test after the
        // loop covers.
        size_t j = eq + 2;
        while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
        if (j >= line.size()) return Problem("unterminated label value");
        const std::string_view value = line.substr(eq + 2, j - eq - 2);
        if (!ValidEscapes(value, true)) Problem("bad escape in label value");
        if (!ValidUtf8(value)) Problem("label value not valid UTF-8");
        labels.emplace_back(label, value);
        i = j + 1;
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size()) return Problem("unterminated label set");
      key.append(line.substr(open, i + 1 - open));
      ++i;
    }
    if (i >= line.size() || line[i] != ' ') return Problem("no value");
    double v = 0;
    if (!ParseValue(line.substr(i + 1), &v)) {
      return Problem("bad value " + std::string(line.substr(i + 1)));
    }
    // On a duplicate, emplace leaves the first value in place.
    if (!out_->samples.emplace(key, v).second) Problem("series twice: " + key);

    const std::string& fam = family_.name;
    if (family_.type == "histogram") {
      return HistogramSample(name, labels, v);
    }
    if (name != fam) Problem(std::string(name) + " outside its family");
    // The negated comparison catches NaN as well as values below zero.
    if (family_.type == "counter" && !(v >= 0)) Problem("negative counter");
  }

  void HistogramSample(
      std::string_view name,
      const std::vector<std::pair<std::string, std::string>>& labels,
      double v) {
    const std::string& fam = family_.name;
    std::string le;
    // The key is built from the labels other than le, so that the buckets, _sum and _count of one
    // series share an entry: {feed="a",le="1"} and {feed="a"} both give "feed=a,".
    std::string series;
    for (const auto& [label, value] : labels) {
      if (label == "le") {
        le = value;
      } else {
        series.append(label).append("=").append(value).append(",");
      }
    }
    HistogramSeries& h = histograms_[series];
    if (name == fam + "_bucket") {
      double bound = 0;
      if (le.empty() || !ParseValue(le, &bound)) return Problem("bad le");
      if (h.inf) Problem("bucket after le=\"+Inf\"");
      // Written as a negation so that a NaN bound fails too; a repeated bound fails because it is
      // not greater.
      if (!(bound > h.last_le)) Problem("le not ascending");
      if (v < h.last_count) Problem("bucket counts decrease");
      h.last_le = bound;
      h.last_count = v;
      if (std::isinf(bound)) {
        h.inf = true;
        h.inf_count = v;
      }
    } else if (name == fam + "_sum") {
      h.sum = true;
    } else if (name == fam + "_count") {
      h.count = true;
      h.count_value = v;
    } else {
      Problem(std::string(name) + " outside its histogram");
    }
  }

  void EndFamily() {
    for (const auto& [series, h] : histograms_) {
      if (!h.inf) Problem(family_.name + "{" + series + "} has no +Inf bucket");
      if (!h.sum || !h.count) {
        Problem(family_.name + "{" + series + "} lacks _sum or _count");
      }
      // Compared only when both were seen, as a missing one is already reported above.
      if (h.count && h.inf && h.count_value != h.inf_count) {
        Problem(family_.name + "{" + series +
                "} _count is not the +Inf bucket");
      }
    }
    // Without this the next family would be judged on these series again.
    histograms_.clear();
  }

  ExpositionCheck* out_;
  size_t line_ = 0;
  Family family_;
  size_t samples_in_family_ = 0;
  std::set<std::string> seen_;
  std::map<std::string, HistogramSeries> histograms_;
};

}  // namespace

ExpositionCheck CheckExposition(std::string_view page) {
  ExpositionCheck out;
  Checker c(&out);
  size_t n = 0;
  for (size_t at = 0; at < page.size();) {
    const size_t nl = page.find('\n', at);
    ++n;
    if (nl == std::string_view::npos) {
      // Text after the last line feed is still checked as a line; the missing feed is then
      // reported under the same number.
      c.Line(page.substr(at), n);
      c.Problem("last line without a line feed");
      break;
    }
    c.Line(page.substr(at, nl - at), n);
    at = nl + 1;
  }
  // No HELP follows the last family, so a histogram that ends the page gets its closing checks
  // only here.
  c.End();
  return out;
}

}  // namespace feed_watch
