// LineDecoder: reads a byte stream of one JSON document per line and says
// what became of each line, as soon as that is known.
//
// This is the one loop over feed lines in the library: Parser, Session and
// the Python module stand on it. Each call of Next reads until one line's
// fate is known (or, when asked, until a read brings bytes) and says it:
//
//  - kMessage: the line decoded into the caller's message;
//  - kBlank: the line was empty once trimmed of Unicode white space;
//  - kOversized: the line passed max_line_bytes, its newline counted. This
//    is said once, as soon as the line passes the cap, not at its newline:
//    a server that sends 70 MiB without a newline is seen at once. The rest
//    of that line is discarded as it arrives, never held;
//  - kUndecodable: the line did not decode; the decoder's error and the
//    trimmed text of the line;
//  - kRead (only with report_reads): a read brought bytes, and no line's
//    fate was known yet;
//  - kNothingAtHand (only from Next with Wait::kNoWait): nothing more can be
//    had without waiting; what was read of the line under way is kept.
//
// Lines are cut at byte 0x0A through a buffer of kBufferSize bytes, and the
// bounds are ParserOptions' (by default kDefaultMaxLineBytes per line and
// kDefaultMaxDecodedBytes per message, feedprobe/vrs/limits.h). An
// unfinished last line (bytes after the last newline at end of stream) is
// dropped unless ParserOptions::decode_unfinished_last_line asks for it to
// be read like any other; bytes before a read error other than end of
// stream are dropped. A line that was already reported as oversized stays
// so, whatever follows.
//
// Errors: Next returns the source's error unchanged (exactly
// Error::EndOfStream() at end of stream), or the error for a source that
// breaks the Reader contract (feedprobe/io/reader.h), and then the decoder
// is not used again. Options that no stream could be read with
// (CheckParserOptions) make every Next return their error, without reading.
//
// A decoder may also be made without a source, for a caller that does its
// own reading (an event loop over many streams): it is handed the bytes,
// piece by piece as they come (Give), and the end (End). A line that lies
// whole in one piece is decoded where it lies, without a copy; only a line
// that crosses from one piece to the next is gathered, and the buffer that
// gathers it can be passed from decoder to decoder (SwapGatherBuffer), so
// that many decoders with nothing under way hold no memory for it.
//
// Ownership: the decoder reads its source but never closes it; the source
// must outlive it. ParserOptions::stats, when set, is counted into as
// Parser does (its bytes as each read brings them) and must outlive the
// decoder. One thread at a time calls it. What stays undefined: a source
// that writes outside its buffer or is read by another thread meanwhile.
#ifndef FEEDPROBE_VRS_LINES_H_
#define FEEDPROBE_VRS_LINES_H_

#include "feedprobe/export.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "feedprobe/error.h"
#include "feedprobe/io/reader.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/limits.h"
#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs {

/// What parsers count for a caller that reports on a stream (a monitor),
/// when their options point at one. Every line the reader cuts counts in
/// `lines` and, unless it yields a message, in exactly one of `blank`,
/// `undecodable` and `oversized`; `bytes` counts every byte read from the
/// source, as each read brings it. A line over the cap counts as it passes
/// the cap, also one that the stream then ends inside; other unterminated
/// bytes at the end count in `bytes` alone.
///
/// The parsers (and LineDecoders) only add: one ParserStats may serve
/// several in turn (one per connection, say) and then holds their totals. One
/// thread at a time writes (the parser's); any thread may read the counters at
/// any time. decode_time, when set, is called on the parser's thread with the
/// time that decoding each non-blank line took, whether it decoded or not. The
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
  /// that does not decode, and no more than this much of it is ever held;
  /// it is known for oversized as soon as more than this has come.
  /// At least 1; kDefaultMaxLineBytes (64 MiB) by default.
  size_t max_line_bytes = kDefaultMaxLineBytes;
  /// Bounds the decoded size of one message (see DecodeOptions): at least
  /// sizeof(VRSMessage), kDefaultMaxDecodedBytes (64 MiB) by default.
  DecodeOptions decode;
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

/// What LineDecoder::Next says happened; see the top of this file.
struct LineFate {
  /// What happened.
  enum Kind {
    /// The line decoded into the message given to Next.
    kMessage,
    /// The line was blank once trimmed.
    kBlank,
    /// The line passed the line cap; said once, as it passed.
    kOversized,
    /// The line did not decode: `error` and `text`.
    kUndecodable,
    /// A read brought `bytes` bytes (only with report_reads).
    kRead,
    /// Nothing more at hand without waiting (only from Wait::kNoWait).
    kNothingAtHand,
  };
  /// What happened.
  Kind kind = kNothingAtHand;
  /// The line this is about, counting from 1 every line cut, blank and
  /// oversized ones too; for kRead and kNothingAtHand, the line under way.
  uint64_t line = 0;
  /// For kMessage: whether the document had its "acList" as an array, empty
  /// or not, as a feed's messages do; false for a heartbeat ({}), null,
  /// {"acList":null} or another service's document, all of which decode to
  /// an empty list too. The last "acList" member decides, as in decoding.
  bool carries_aclist = false;
  /// For kUndecodable: the decoder's error (with its offset).
  Error error = {};
  /// For kUndecodable: the line, trimmed; valid until the next call of
  /// Next. At most max_line_bytes long; copy what is to be kept.
  std::string_view text = {};
  /// For kRead: the bytes that the read brought.
  size_t bytes = 0;
};

/// Whether Next may wait for its source.
enum class Wait : bool {
  kNoWait = false,  ///< only Reader::TryRead: never waits
  kBlock = true,    ///< Reader::Read: waits for bytes
};

/// Reads one stream of feed lines; see the top of this file.
class LineDecoder {
 public:
  /// The bytes asked of the source at most at a time.
  static constexpr size_t kBufferSize = 4096;

  /// A decoder over source, which must outlive it, with the bounds and
  /// counting of opts (its close_queues is ParseStream's and is ignored
  /// here). With report_reads, each read that brings bytes before a line's
  /// fate is known is said as kRead.
  FEEDPROBE_EXPORT explicit LineDecoder(Reader* source,
                                        const ParserOptions& opts = {},
                                        bool report_reads = false);
  /// A decoder without a source, over the bytes given to it (Give, End),
  /// with the bounds and counting of opts as above (its stats count the
  /// bytes as each Give brings them). Next never waits and never says
  /// kRead: it says kNothingAtHand once it has taken all that was given.
  FEEDPROBE_EXPORT explicit LineDecoder(const ParserOptions& opts);
  /// Lets go of what it holds; never closes the source.
  FEEDPROBE_EXPORT ~LineDecoder();
  LineDecoder(const LineDecoder&) = delete;
  LineDecoder& operator=(const LineDecoder&) = delete;

  /// For a decoder without a source: the next bytes of the stream, for the
  /// calls of Next that follow. Only before the first Next or once Next has
  /// said kNothingAtHand, and never after End. The bytes are not copied
  /// (but for a line that does not end in them, which is gathered): they
  /// must stay valid and unchanged until Next says kNothingAtHand again, or
  /// returns an error. Empty bytes are ignored. Bytes given out of turn
  /// (before Next took the last, or after End) are not taken and not
  /// counted, and from then on Next returns an error naming the misuse
  /// ("LineDecoder: bytes given before the last were taken"; code()
  /// std::errc::invalid_argument).
  FEEDPROBE_EXPORT void Give(std::string_view bytes);

  /// For a decoder without a source: the stream ends after what was given,
  /// with err (Error::EndOfStream() for an orderly end; the empty error is
  /// taken for it). Once Next has taken what was given, it treats the line
  /// under way as at a source's end (decode_unfinished_last_line) and then
  /// returns err, at that call and every later one. Only the first End
  /// counts: a later one is ignored, its error too.
  FEEDPROBE_EXPORT void End(const Error& err);

  /// Swaps the buffer that gathers a line crossing from one load (or piece
  /// given) to the next with *spare, both emptied first, and returns true;
  /// or, while a line is under way in it, does nothing and returns false.
  /// A caller with many decoders lends one buffer to each in turn, so that
  /// gathering costs memory only while a line is under way. Invalidates the
  /// text of the last fate said. One thread at a time, as Next.
  FEEDPROBE_EXPORT bool SwapGatherBuffer(std::string* spare);

  /// Reads on until something is known, and says it in *fate (see LineFate)
  /// with the empty error; or returns the read error (Error::EndOfStream()
  /// at end of stream), or the options' error, leaving *fate alone. For
  /// kMessage, *msg holds the message (decoding replaced what it held
  /// before); for any other fate its contents are unspecified, and a line
  /// that failed leaves no memory behind in it beyond the record itself.
  /// msg must not be null.
  FEEDPROBE_EXPORT Error Next(VRSMessage* msg, LineFate* fate,
                              Wait wait = Wait::kBlock);

  /// The bytes read from the source so far, lines or not.
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  // Says the fate of the whole line text (newline included, if any).
  void Finish(std::string_view text, VRSMessage* msg, LineFate* fate);
  // Next without a source.
  Error NextGiven(VRSMessage* msg, LineFate* fate);
  // What Next does once the source or the giver ended with err: the last
  // line, when kept and under way, goes into *fate (true); else false.
  bool Ended(const Error& err, VRSMessage* msg, LineFate* fate);
  // Says that the line under way passed the cap.
  void Oversize(LineFate* fate);
  // Appends part to the line under way, which stays within the cap.
  void Gather(std::string_view part);
  // Adds n to *counter when counting.
  void Add(std::atomic<uint64_t> ParserStats::*counter, uint64_t n);

  Reader* const source_;       // null: the bytes are given
  const Error options_error_;  // CheckParserOptions'
  const size_t max_line_;
  const DecodeOptions limits_;
  ParserStats* const stats_;
  const bool keep_unfinished_;
  const bool report_reads_;
  bool ended_ = false;       // end of stream came after an unfinished line
  bool discarding_ = false;  // the line under way was said to be oversized
  bool handed_out_ = false;  // line_ was handed out and is to be cleared
  uint64_t line_no_ = 0;     // lines whose fate was said
  uint64_t bytes_read_ = 0;
  DecodeHints hints_;  // learnt from line to line
  size_t begin_ = 0;   // unread bytes are buf_[begin_, end_)
  size_t end_ = 0;
  size_t line_size_ = 0;  // bytes of the line under way seen so far
  std::string line_;      // the line under way, gathered across loads
  // The loads of a source (kBufferSize bytes); none without a source, so
  // that an event loop's many decoders hold no load buffer each.
  std::unique_ptr<char[]> buf_;
  // Without a source: the unread bytes given, and whether End came, how.
  const char* given_ = nullptr;
  size_t given_size_ = 0;
  bool given_end_ = false;
  Error end_error_;
  Error misuse_;  // Give out of turn: every later Next returns it
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_LINES_H_
