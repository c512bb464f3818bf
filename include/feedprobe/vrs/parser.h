// Parser turns a byte stream carrying one JSON document per line into a
// sequence of VRSMessage records.
//
// The stream is read with a LineDecoder (vrs/lines.h), which cuts it into
// lines at byte 0x0A through a 4096-byte buffer; each line is trimmed of
// Unicode white space at both ends; blank lines, lines that do not decode and
// lines over the line cap are passed over silently. An unfinished last line
// (bytes after the last newline) at end of stream is dropped, since a stream
// that was cut may end inside a document, unless
// ParserOptions::decode_unfinished_last_line asks for it to be read like any
// other line; one before a read error is always dropped.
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
//    count beyond the buffer): the read error that feedprobe/io/reader.h
//    describes, as LineDecoder returns it;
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
#include "feedprobe/io/reader.h"
#include "feedprobe/sync/queue.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/limits.h"
#include "feedprobe/vrs/lines.h"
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

/// The line stream parser over one byte source (see the top of this file).
class Parser {
 public:
  /// A parser over r, which must outlive it; sourceID names the source in
  /// ParseStream's error.
  FEEDPROBE_EXPORT Parser(feedprobe::Reader* r, std::string sourceID,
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
  FEEDPROBE_EXPORT feedprobe::Result<std::unique_ptr<VRSMessage>> ReadMessage();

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
  FEEDPROBE_EXPORT void ParseStream(MessageQueue* msgChan, ErrorQueue* errChan,
                                    MessageQueue* spares = nullptr);

  /// The most messages ParseStream sends in one batch.
  static constexpr size_t kMaxBatch = 64;
  /// The most HeldBytes of a batch past its first message.
  static constexpr size_t kMaxBatchBytes = size_t{128} << 10;

 private:
  // The next message that decodes, or the reader's error; without wait,
  // also neither (a null message and the empty error) once no line can be
  // had without waiting.
  feedprobe::Result<std::unique_ptr<VRSMessage>> Next(Wait wait);

  LineDecoder lines_;
  const feedprobe::Error options_error_;  // CheckParserOptions'
  // Set while a thread is in ReadMessage or ParseStream, so that a second
  // one fails instead of racing it.
  std::atomic<bool> busy_{false};
  std::string source_id_;
  // The message the next line decodes into, kept over lines that yield
  // none.
  std::unique_ptr<VRSMessage> msg_;
  // Spares taken from spares_ a batch at a time.
  std::vector<std::unique_ptr<VRSMessage>> free_;
  MessageQueue* spares_ = nullptr;  // ParseStream's, if any
  const bool close_queues_;
};

/// A new parser over r, which stays its creator's and must outlive it.
FEEDPROBE_EXPORT std::unique_ptr<Parser> NewParser(
    feedprobe::Reader* r, std::string sourceID, const ParserOptions& opts = {});

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_PARSER_H_
