// Parser turns a byte stream carrying one JSON document per line into a
// sequence of VRSMessage records.
//
// The stream is cut into lines at byte 0x0A through a 4096-byte buffered
// reader; each line is trimmed of Unicode white space at both ends; blank
// lines, lines that do not decode and lines over the line cap are passed
// over silently. An unfinished last line (bytes after the last newline) at
// end of stream is dropped, since a stream that was cut may end inside a
// document, unless ParserOptions::decode_unfinished_last_line asks for it to
// be read like any other line; one before a read error is always dropped.
//
// Ownership: the parser reads its source but never closes it; the source
// must outlive the parser. Each message handed out belongs to the receiver.
// Use: create with NewParser, then either call ParseStream once or call
// ReadMessage repeatedly, from one thread at a time; once either has
// reported an error (end of stream included) the parser is not used again.
//
// Bounds: by default a line over kDefaultMaxLineBytes is never held, a
// message is never decoded past kDefaultMaxDecodedBytes, and a MessageQueue
// holds at most kDefaultMaxQueuedBytes (feedprobe/vrs/limits.h).
//
// Misuse that is caught, as an error value rather than a crash:
//  - options that no stream could be read with (CheckParserOptions): the
//    parser is made all the same (NewParser cannot fail), and its first
//    ReadMessage returns the options' error, as every later one does;
//    ParseStream sends it into errChan, wrapped like a read error;
//  - a Reader that breaks its contract (a Read with no byte and no error, a
//    count beyond the buffer): the read error of LineReader (io/line_reader.h);
//  - a second thread calling ReadMessage or ParseStream while a first is in
//    either: that call fails at once (std::errc::device_or_resource_busy)
//    and the first goes on undisturbed.
// What stays undefined: destroying the parser or its source while a call
// runs, a source that writes outside its buffer, and using the parser after
// it reported an error (end of stream included).
#ifndef FEEDPROBE_VRS_PARSER_H_
#define FEEDPROBE_VRS_PARSER_H_

#include "feedprobe/export.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/error.h"
#include "feedprobe/io/line_reader.h"
#include "feedprobe/io/reader.h"
#include "feedprobe/sync/queue.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/limits.h"
#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs {

/// The queue that ParseStream sends messages into (and takes spares from):
/// a sync::Queue that is bounded by bytes too unless told otherwise.
/// ParseStream sends each message with its HeldBytes as its cost, so the
/// messages waiting in it hold at most byte_budget (an empty queue still
/// takes one message, however large).
class MessageQueue final
    : public feedprobe::sync::Queue<std::unique_ptr<VRSMessage>> {
 public:
  /// capacity > 0 messages, whose costs sum to at most byte_budget.
  explicit MessageQueue(size_t capacity,
                        size_t byte_budget = kDefaultMaxQueuedBytes)
      : Queue(capacity, byte_budget) {}
};
/// The queue that ParseStream sends its one read error into.
using ErrorQueue = feedprobe::sync::Queue<feedprobe::Error>;

/// What parsers count for a caller that reports on a stream (a monitor),
/// when their options point at one. Every line the reader cuts counts in
/// `lines` and, unless it yields a message, in exactly one of `blank`,
/// `undecodable` and `oversized`; `bytes` counts every byte read from the
/// source. Unterminated bytes at the end count in `bytes` alone.
///
/// The parsers only add: one ParserStats may serve several parsers in turn
/// (one per connection, say) and then holds their totals. One thread at a
/// time writes (the parser's); any thread may read the counters at any time.
/// decode_time, when set, is called on the parser's thread with the time
/// that decoding each non-blank line took, whether it decoded or not. The
/// stats must outlive every parser that uses them.
struct ParserStats {
  std::atomic<uint64_t> bytes{0};        ///< read from the source
  std::atomic<uint64_t> lines{0};        ///< cut by the reader
  std::atomic<uint64_t> blank{0};        ///< blank once trimmed
  std::atomic<uint64_t> undecodable{0};  ///< that did not decode
  std::atomic<uint64_t> oversized{0};    ///< over max_line_bytes
  /// Called with the time each decode took, when set.
  std::function<void(std::chrono::nanoseconds)> decode_time;
};

/// How a Parser reads its stream; the defaults are a feed's.
struct ParserOptions {
  /// A line longer than this (newline included) is passed over like a line
  /// that does not decode, and no more than this much of it is ever held.
  /// At least 1; kDefaultMaxLineBytes (64 MiB) by default.
  size_t max_line_bytes = kDefaultMaxLineBytes;
  /// Bounds the decoded size of one message (see DecodeOptions): at least
  /// sizeof(VRSMessage), kDefaultMaxDecodedBytes (64 MiB) by default.
  DecodeLimits decode;
  /// Whether bytes after the last newline at end of stream are read as a last
  /// line (trimmed, passed over if blank or over the cap, decoded) rather
  /// than dropped: for files, whose last document may lack its newline. A
  /// document cut short does not decode and is passed over all the same.
  /// Bytes before a read error other than end of stream are dropped either
  /// way.
  bool decode_unfinished_last_line = false;
  /// Counts what the parser reads; null (the default) for no counting, which
  /// then costs nothing.
  ParserStats* stats = nullptr;
  /// Whether ParseStream closes msgChan and errChan (sync::Queue::Close)
  /// when it returns, after what it sent, so that their receiver learns that
  /// nothing more will come. Off by default: the queues stay open.
  bool close_queues = false;
};

/// Whether a parser can read a stream with opts: an error naming the first
/// option that is out of range ("parser options: max_line_bytes must be at
/// least 1, not 0"; code() std::errc::invalid_argument), else the empty
/// error. A parser made with such options reports this error from its first
/// ReadMessage or ParseStream; Session::Start refuses them at once.
FEEDPROBE_EXPORT feedprobe::Error CheckParserOptions(const ParserOptions& opts);

/// The line stream parser over one byte source (see the top of this file).
class FEEDPROBE_EXPORT Parser {
 public:
  /// A parser over r, which must outlive it; sourceID names the source in
  /// ParseStream's error.
  Parser(feedprobe::Reader* r, std::string sourceID,
         const ParserOptions& opts = {});
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  /// The next message that decodes, or the reader's error passed on unchanged
  /// (exactly feedprobe::Error::EndOfStream() at end of stream); exactly one is
  /// set, whatever the Reader does. Skipped lines are consumed in a loop,
  /// taking no memory per line. Fails at once, without reading, with the
  /// options' error (CheckParserOptions) or, while another thread is in
  /// ReadMessage or ParseStream, with "read message: the parser is in use
  /// by another thread" (std::errc::device_or_resource_busy).
  feedprobe::Result<std::unique_ptr<VRSMessage>> ReadMessage();

  /// Sends every message into msgChan, in stream order, each with its
  /// HeldBytes as its cost, waiting while the queue is full (by count or by
  /// its byte budget). Options out of range or another thread in the parser
  /// are reported as a read error would be (below). Returns at end
  /// of stream without a word, or after sending one error
  /// "VRS parser error from <sourceID>: <read error>" (wrapping the read
  /// error) into errChan. Never sends an empty message; closes nothing
  /// unless ParserOptions::close_queues asks it to. Returns also, reading
  /// nothing more, once msgChan is closed by someone else (a receiver that
  /// gave up): what it could not send is dropped, and so is a read error
  /// that comes after. A read under way is not cut short by that: over a
  /// source that is silent, close the source too (net::Conn::Close) to have
  /// ParseStream return at once.
  ///
  /// Messages are handed over in batches: while the source has more bytes at
  /// hand (Reader::TryRead) the lines are decoded on, and their messages
  /// sent together once nothing more is at hand, the batch is full, or the
  /// batch would fill what room the queue has. So the parser decodes no
  /// further ahead than the queue has room for (while it is full the send
  /// waits, reading nothing, as a single Send does), and no message is held
  /// back while the source waits for data.
  /// A batch holds at most kMaxBatch messages and, past the first,
  /// kMaxBatchBytes of HeldBytes: some 60 one-aircraft messages, or a few
  /// busy ones, so that a batch is some 100 microseconds of decoding.
  ///
  /// With spares, each line is decoded into a message taken from spares when
  /// one is there (never waiting for one), so that the memory of messages
  /// the receiver is done with serves again; the receiver hands them back
  /// with TrySend or TrySendSome. Their contents do not matter: decoding
  /// replaces them. spares must outlive the parser task, like msgChan and
  /// errChan.
  void ParseStream(MessageQueue* msgChan, ErrorQueue* errChan,
                   MessageQueue* spares = nullptr);

  /// The most messages ParseStream sends in one batch.
  static constexpr size_t kMaxBatch = 64;
  /// The most HeldBytes of a batch past its first message.
  static constexpr size_t kMaxBatchBytes = size_t{128} << 10;

 private:
  // The next message that decodes, or the reader's error; without wait,
  // also neither (a null message and the empty error) once no line can be
  // had without waiting.
  feedprobe::Result<std::unique_ptr<VRSMessage>> Next(bool wait);
  // Brings stats_->bytes up to the reader's count and adds 1 to *counter
  // (none when null).
  void Count(std::atomic<uint64_t> ParserStats::*counter);
  // DecodeMessage, timed when stats_ asks for it.
  feedprobe::Error Decode(std::string_view text, VRSMessage* msg);

  feedprobe::LineReader reader_;
  const feedprobe::Error options_error_;  // CheckParserOptions'
  // Set while a thread is in ReadMessage or ParseStream, so that a second
  // one fails instead of racing it.
  std::atomic<bool> busy_{false};
  std::string source_id_;
  DecodeLimits limits_;
  DecodeHints hints_;  // learnt from line to line
  // Messages to decode into: one whose line failed, and spares taken from
  // spares_ a batch at a time.
  std::vector<std::unique_ptr<VRSMessage>> free_;
  MessageQueue* spares_ = nullptr;  // ParseStream's, if any
  ParserStats* stats_;
  const bool close_queues_;
  uint64_t bytes_counted_ = 0;  // of the reader's, already in stats_
};

/// A new parser over r, which stays its creator's and must outlive it.
FEEDPROBE_EXPORT std::unique_ptr<Parser> NewParser(
    feedprobe::Reader* r, std::string sourceID, const ParserOptions& opts = {});

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_PARSER_H_
