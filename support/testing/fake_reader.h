// FakeReader: an in-memory Reader for tests and fuzzing that hands out
// scripted chunks, then an error or end of stream. TryRead hands out the
// same script, except that a Pause() step stands for a moment when nothing
// is at hand: TryRead passes it returning 0, Read passes it silently.
#ifndef FEEDPROBE_SUPPORT_TESTING_FAKE_READER_H_
#define FEEDPROBE_SUPPORT_TESTING_FAKE_READER_H_

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "feedprobe/io/reader.h"

namespace feedprobe {

class FakeReader final : public Reader {
 public:
  FakeReader() = default;
  // One chunk holding all of data, then end of stream.
  explicit FakeReader(std::string data) { Add(std::move(data)); }

  // Queues a chunk; each Read returns at most one chunk (less if the buffer
  // is smaller, the rest coming next time).
  FakeReader& Add(std::string chunk) {
    if (!chunk.empty()) steps_.push_back({std::move(chunk), Error()});
    return *this;
  }
  // Queues data cut into chunks of n bytes.
  FakeReader& AddChunked(std::string_view data, size_t n) {
    for (size_t i = 0; i < data.size(); i += n) {
      Add(std::string(data.substr(i, n)));
    }
    return *this;
  }
  // Queues a failed read. Once the script is used up, reads return end of
  // stream.
  FakeReader& Fail(Error err) {
    steps_.push_back({std::string(), std::move(err)});
    return *this;
  }
  // Queues a moment with nothing at hand.
  FakeReader& Pause() {
    steps_.push_back({std::string(), Error(), 0, /*pause=*/true});
    return *this;
  }

  Result<size_t> Read(std::span<char> buf) override {
    while (!steps_.empty() && steps_.front().pause) steps_.pop_front();
    return Take(buf);
  }

  Result<size_t> TryRead(std::span<char> buf) override {
    if (!steps_.empty() && steps_.front().pause) {
      steps_.pop_front();
      return {0, Error()};
    }
    return Take(buf);
  }

  int reads() const { return reads_; }

 private:
  struct Step {
    std::string data;
    Error err;
    size_t offset = 0;
    bool pause = false;
  };

  Result<size_t> Take(std::span<char> buf) {
    ++reads_;
    if (steps_.empty()) return {0, Error::EndOfStream()};
    Step& step = steps_.front();
    if (!step.err.ok()) {
      Error err = step.err;
      steps_.pop_front();
      return {0, err};
    }
    const size_t n = std::min(buf.size(), step.data.size() - step.offset);
    std::memcpy(buf.data(), step.data.data() + step.offset, n);
    step.offset += n;
    if (step.offset == step.data.size()) steps_.pop_front();
    return {n, Error()};
  }

  std::deque<Step> steps_;
  std::atomic<int> reads_{0};
};

}  // namespace feedprobe

#endif  // FEEDPROBE_SUPPORT_TESTING_FAKE_READER_H_
