/*
 * Turns families, samples and histograms into lines of Prometheus text, appended straight to the
 * caller's string. Family() stores the name that later sample lines start with, so it has to run
 * before the first Sample() or Histogram(). Both of those go through Begin() for the name, suffix
 * and labels, then add the value and a line feed. Help text and label values share one escaping
 * routine.
 */
#include "cmd/feed-watch/exposition.h"

#include <cmath>

#include "feedprobe/text/utf8.h"
#include "support/text/number.h"

namespace feed_watch {
namespace {

const char* TypeWord(Exposition::Type type) {
  switch (type) {
    case Exposition::Type::kCounter:
      return "counter";
    case Exposition::Type::kGauge:
      return "gauge";
    case Exposition::Type::kHistogram:
      return "histogram";
  }
  return "untyped";
}

// Label values escape the double quote too; help text does not. A byte
// that is not part of valid UTF-8 becomes U+FFFD, which Prometheus takes
// (it refuses the whole page for one invalid label value).
void AppendEscaped(std::string* out, std::string_view text, bool quote) {
  while (!text.empty()) {
    const char c = text[0];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(text);
      if (r.valid) {
        out->append(text.substr(0, static_cast<size_t>(r.len)));
      } else {
        feedprobe::utf8::Append(out, feedprobe::utf8::kReplacement);
      }
      // For invalid input too, r.len has to be at least 1, or the loop would never end.
      text.remove_prefix(static_cast<size_t>(r.len));
      continue;
    }
    if (c == '\\') {
      *out += "\\\\";
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '"' && quote) {
      *out += "\\\"";
    } else {
      *out += c;
    }
    text.remove_prefix(1);
  }
}

}  // namespace

void AppendBound(std::string* out, double v) {
  if (std::isfinite(v)) {
    feedprobe::text::AppendShortestFixed(out, v);
  } else {
    feedprobe::text::AppendPrometheusFloat(out, v);
  }
}

void Exposition::Family(std::string_view name, Type type,
                        std::string_view help) {
  // A copy, so the caller's view need not outlive this call.
  name_.assign(name);
  *out_ += "# HELP ";
  *out_ += name;
  *out_ += ' ';
  AppendEscaped(out_, help, false);
  *out_ += "\n# TYPE ";
  *out_ += name;
  *out_ += ' ';
  *out_ += TypeWord(type);
  *out_ += '\n';
}

void Exposition::Begin(std::string_view suffix, Labels labels,
                       const Label* extra) {
  *out_ += name_;
  *out_ += suffix;
  if (labels.size() == 0 && extra == nullptr) {
    *out_ += ' ';
    return;
  }
  // The first label opens the brace and later ones get a comma. The closing brace below relies on
  // at least one label, which the early return ensures.
  char sep = '{';
  const auto append = [&](const Label& label) {
    *out_ += sep;
    *out_ += label.first;
    *out_ += "=\"";
    AppendEscaped(out_, label.second, true);
    *out_ += '"';
    sep = ',';
  };
  for (const Label& label : labels) append(label);
  if (extra != nullptr) append(*extra);
  *out_ += "} ";
}

void Exposition::Sample(Labels labels, double value) {
  Begin("", labels);
  feedprobe::text::AppendPrometheusFloat(out_, value);
  *out_ += '\n';
}

void Exposition::Sample(Labels labels, uint64_t value) {
  Begin("", labels);
  feedprobe::text::AppendUint(out_, value);
  *out_ += '\n';
}

void Exposition::Histogram(Labels labels, std::span<const double> bounds,
                           std::span<const uint64_t> counts, double sum) {
  uint64_t cumulative = 0;
  std::string le;
  // One turn more than there are bounds, for +Inf. Counts {2, 0, 5, 1} over three bounds come out
  // as 2, 2, 7 and 8; a missing count adds nothing, and entries past the +Inf one are ignored.
  for (size_t i = 0; i <= bounds.size(); ++i) {
    if (i < counts.size()) cumulative += counts[i];
    le.clear();
    if (i < bounds.size()) {
      AppendBound(&le, bounds[i]);
    } else {
      le = "+Inf";
    }
    // Only views le, so that text must stay unchanged until Begin() has written it.
    const Label le_label{"le", le};
    Begin("_bucket", labels, &le_label);
    feedprobe::text::AppendUint(out_, cumulative);
    *out_ += '\n';
  }
  Begin("_sum", labels);
  feedprobe::text::AppendPrometheusFloat(out_, sum);
  *out_ += '\n';
  // Reuses the running total, so _count equals the +Inf bucket by construction.
  Begin("_count", labels);
  feedprobe::text::AppendUint(out_, cumulative);
  *out_ += '\n';
}

}  // namespace feed_watch
