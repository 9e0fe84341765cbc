// The HTTP/2 engine under the channel and the server: one connection, its
// socket (plain TCP or TLS) and an nghttp2 session, both guarded by the
// connection's I/O lock. Callers work on Stream records under the stream's lock
// and queue operations on the session with the thread-safe methods of
// Connection; a caller that finds the I/O lock free runs them and writes the
// frames itself, so a request or an answer goes out without waking another
// thread. One thread at a time runs the I/O loop (reading, keepalive, writes
// the socket refused); on a server the loop thread that reads a request runs
// its handler itself and hands the loop to a spare thread (a server's threads
// come from a pool its connections share, see RunnerPool). A channel's
// connection starts its loop thread only once something needs it (a
// streaming call, a unary call without a deadline on a connection with
// keepalive, a write the socket refused, a read left unfinished, a caller
// leaving others waiting): the callers of unary calls read their answers
// themselves, so a run that makes a few such calls starts no thread and ends
// the connection on the closing thread. Keepalive pings are the loop's, so
// they watch the connection from the loop's start on.
#ifndef VN_RPC_TRANSPORT_H_
#define VN_RPC_TRANSPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/byte_queue.h"
#include "rpc/keepalive.h"
#include "rpc/socket.h"

struct nghttp2_session;

namespace vn::rpc::internal {

class MessageReader;
class RunnerPool;

// Bytes a sender queues on a stream before it waits for them to leave.
inline constexpr size_t kSendBuffer = 1 << 20;

struct Header {
  std::string name;
  std::string value;
};

// One HTTP/2 stream. Every field is guarded by mu; every change is followed by
// Notify (or, for the sending side, cv.notify_all) with mu held.
struct Stream {
  std::mutex mu;
  std::condition_variable cv;
  // An eventfd to write on every change while a client caller waits in
  // poll(2) for this stream (Connection::Await); -1 otherwise.
  int wake_fd = -1;
  int32_t id = 0;  // 0 until submitted to the session

  // Wakes every waiter (mu held).
  void Notify();

  // Sending: the I/O thread takes bytes from `out` as flow control allows.
  ByteQueue out;
  bool out_end = false;       // no more data will be queued
  bool out_deferred = false;  // the I/O thread waits for data
  bool out_flushed = false;   // END_STREAM (or trailers) handed to nghttp2
  bool has_trailers = false;  // server: send out_trailers after the data
  std::vector<Header> out_trailers;

  // Receiving.
  std::vector<Header>
      in_headers;  // the first header block, pseudo-headers included
  bool headers_done = false;
  std::vector<Header> in_trailers;
  bool trailers_done = false;
  size_t header_bytes = 0;
  ByteQueue in;
  // The reader of the stream's messages (see StreamReader::Route): what
  // arrives while `in` is empty goes straight into it, as far as it takes,
  // rather than into `in` and from there into a message's body; in_body_taken
  // counts those bytes for flow control. Only while `in` is empty, so that no
  // byte passes another.
  MessageReader* in_reader = nullptr;
  size_t in_max = 0;  // the largest message the reader takes
  size_t in_body_taken = 0;
  bool in_end = false;  // END_STREAM received
  bool abandoned =
      false;  // nobody reads any more: received data is released at once
  bool cancelled = false;  // the caller's context ended

  // End of the stream.
  bool closed = false;        // nghttp2 closed it
  uint32_t close_code = 0;    // HTTP/2 error code it was closed with
  bool rst_received = false;  // the peer reset it
  uint32_t rst_code = 0;
  bool refused = false;  // the peer never processed it (GOAWAY, REFUSED_STREAM)
  std::optional<Error>
      failure;  // the connection failed under it, or it could not start

  // Server: called once, on the I/O loop thread with no transport lock held,
  // when the stream closes before its answer ended cleanly (reset by the peer,
  // the connection failed); must not block.
  std::function<void(Stream&)> on_abort;
  std::string method;  // the request path (server)
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  struct Options {
    bool server = false;
    uint32_t window = 4u << 20;
    uint32_t conn_window = 16u << 20;
    std::optional<KeepaliveOptions> keepalive;
    // Server: a request's headers arrived; runs on the I/O loop thread under
    // the I/O lock and must not block (Dispatch hands work to a thread).
    std::function<void(Connection&, std::shared_ptr<Stream>)> on_request;
    std::string peer;
    // Client: error text prefix when the peer drops the connection.
    bool client_words = true;
    // Client: the loop's thread starts only once something
    // needs it (see StartLoop). For users that wait for their streams only
    // through Await, which reads the socket itself.
    bool defer_loop = false;
    // Server: the threads that run the loop and the handler jobs come from
    // this pool, shared by the server's connections; without one the
    // connection makes its own.
    std::shared_ptr<RunnerPool> pool;
    // Server with a pool: no runner takes the loop at Start; the caller runs
    // it through RunLoopHere.
    bool caller_runs_loop = false;
    // Server: the connection ended and its teardown is done (Dead() holds);
    // runs last on the thread that tore it down, with no lock held and the
    // connection kept alive until it returns.
    std::function<void()> on_end;
  };

  // Takes the socket and starts the I/O loop on a thread of its own.
  static std::shared_ptr<Connection> Start(std::unique_ptr<Socket> socket,
                                           Options opts);
  ~Connection();

  // Client: opens a stream with these request headers; its data comes from
  // s->out. When the connection cannot take it, s->failure is set and s is
  // notified.
  void SubmitRequest(std::shared_ptr<Stream> s, std::vector<Header> headers);
  // Server: sends response headers; with `end`, the headers end the stream
  // (trailers-only answer), else data from s->out and then s->out_trailers
  // follow.
  void SubmitResponse(std::shared_ptr<Stream> s, std::vector<Header> headers,
                      bool end);
  // New data, the end or trailers were queued on s.
  void Resume(const std::shared_ptr<Stream>& s);
  // The reader took n bytes of s: give them back to flow control.
  void Consume(const std::shared_ptr<Stream>& s, size_t n);
  // Resets the stream with the HTTP/2 error code (CANCEL = 8).
  void Reset(const std::shared_ptr<Stream>& s, uint32_t code);
  // Sends GOAWAY: streams already open go on, new ones are refused.
  void GoAway();
  // Ends the connection at once; open streams fail with why.
  void Close(Error why);
  // Waits for the I/O loop and every thread of the connection to end.
  void Join();

  // Server: runs job on a thread of the connection. Called from on_request,
  // the loop thread that read the request runs the first such job itself once
  // it has handed the loop to a spare thread.
  void Dispatch(std::function<void()> job);
  // Client: like s.cv.wait(lock) (lock holds s.mu): returns once s may have
  // changed, or once until has passed. The caller reads the socket itself
  // while it waits, so an answer reaches it without passing through the loop
  // thread.
  void Await(Stream& s, std::unique_lock<std::mutex>& lock,
             std::optional<Clock::time_point> until = std::nullopt);

  // Server, started with caller_runs_loop: runs the loop on the calling
  // thread (holding no locks) as one of the connection's runners, until the
  // loop ends or hands itself on to run a job, and then that job.
  void RunLoopHere();

  // Client: makes sure the I/O loop runs on a thread of its own. Streaming
  // calls need it: their senders wait for flow control without reading the
  // socket.
  void StartLoop();

  // Client: whether new streams may start on this connection.
  bool Usable() const;
  bool Dead() const;
  size_t ActiveStreams() const;
  const std::string& peer() const { return opts_.peer; }
  bool is_server() const { return opts_.server; }

  struct Impl;
  struct Runners;

 private:
  Connection(std::unique_ptr<Socket> socket, Options opts);
  // Queues fn to run under the I/O lock; fn gets false when the connection
  // died first. Runs it at once when the lock is free.
  bool Post(std::function<void(bool alive)> fn);
  // Gets queued tasks run: here when the I/O lock is free, else by its holder
  // or the loop.
  void Kick();
  void LockIo();
  // Runs the queued tasks, writes, and lets go of the I/O lock; wakes the loop
  // when something is left for it.
  void UnlockIo();
  void RunTasks();
  void Flush();
  // Whether a server holds its output back still (see Impl::heard_peer).
  bool HoldingOutput();
  // Writes what out holds; false when the socket took not all of it.
  bool WriteOut();
  void FailWrite();
  void ReadSocket();
  bool SessionOver() const;
  // Wakes the loop, starting its thread first when it was deferred.
  void WakeLoop();
  // Takes the deferred loop away, so that it never starts: true when it had
  // not started yet.
  bool ClaimDeferredLoop();
  // The I/O loop; gives the first job read requests produced (the loop has
  // been handed on), or nothing once the connection ended.
  std::function<void()> Loop();
  void Teardown();
  std::function<void()> HandOff(std::vector<std::function<void()>> jobs);
  static void RunnerMain(std::shared_ptr<Runners> r, Connection* c);

  std::unique_ptr<Socket> sock_;
  Options opts_;
  int wake_fd_ = -1;  // wakes the loop's poll
  // Guards tasks_, dead_, usable_, active_, io_busy_. Taken after io_mu_ and
  // after a stream's lock, never before them.
  mutable std::mutex mu_;
  std::vector<std::function<void(bool)>> tasks_;
  bool dead_ = false;
  bool usable_ = true;
  size_t active_ = 0;
  // A thread holds io_mu_ and will run tasks_ before it lets go.
  bool io_busy_ = false;
  // Guards the session, the socket and impl_. Callers only ever try_lock it
  // while they may hold other locks; blocking takes happen with none held.
  std::mutex io_mu_;
  std::atomic<std::thread::id> io_owner_{};
  std::atomic<bool> stopping_{false};        // the connection is ending
  std::atomic<bool> caller_reading_{false};  // a caller polls the socket
  std::atomic<int> awaiting_{0};             // callers in Await's poll
  std::atomic<std::thread::id> loop_thread_{};
  // The loop's thread has not been started (a client's, until it is needed);
  // changed under runners_->mu.
  std::atomic<bool> loop_deferred_{false};
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Runners> runners_;
};

// HTTP/2 error code names as gRPC prints them ("CANCEL", "PROTOCOL_ERROR").
std::string Http2ErrorName(uint32_t code);

}  // namespace vn::rpc::internal

#endif  // VN_RPC_TRANSPORT_H_
