// A load generator for servers that answer and close: one fresh TCP connection per request to a
// loopback port, a fixed number in flight, on a given number of threads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int port = 0;
    std::string request = "GET / HTTP/1.0\r\n\r\n";
    int connections = 16;
    int threads = 1;
    double seconds = 2.0;
    long requests = 0;  // when set, stops after this many answers instead of after `seconds`
    std::size_t expect_bytes = 0;
    std::string expect_text;
    int timeout_ms = 10'000;
};

// The kinds of answer, each counted on its own.
struct Counts {
    long good = 0;
    long refused = 0;
    long reset = 0;
    long short_answer = 0;
    long wrong_content = 0;
    long timed_out = 0;
    long other_error = 0;
    long status_line = 0;
    std::uint64_t bytes = 0;
    std::vector<std::uint32_t> latencies_us;

    void Add(const Counts& other) {
        good += other.good;
        refused += other.refused;
        reset += other.reset;
        short_answer += other.short_answer;
        wrong_content += other.wrong_content;
        timed_out += other.timed_out;
        other_error += other.other_error;
        status_line += other.status_line;
        bytes += other.bytes;
        latencies_us.insert(latencies_us.end(), other.latencies_us.begin(),
                            other.latencies_us.end());
    }
};

// The expected text is looked for in the start of each answer only, so a large file costs no
// memory. An answer's bytes are copied out of the kernel only until that text is found (or, with
// no text to find, until the status line could be told); the rest is counted and discarded in the
// kernel with MSG_TRUNC, so the client's cost per byte stays far below a server's.
constexpr std::size_t kKeptPrefix = std::size_t{64} * 1024;
constexpr std::string_view kStatusLine = "HTTP/";
// The first read of an answer: large enough for the start of any page, small enough that a large
// answer is not copied.
constexpr std::size_t kFirstRead = 4096;
// Bytes discarded per call. The buffer is never written (MSG_TRUNC on TCP copies nothing), so it
// costs no memory; its size only bounds the call should a kernel copy after all.
constexpr std::size_t kDiscardRead = std::size_t{1} << 20;

struct Connection {
    int fd = -1;
    Clock::time_point started;
    std::size_t sent = 0;
    std::size_t received = 0;
    std::string prefix;
    bool checked = false;  // the start of the answer has been judged; the rest is only counted
    bool connected = false;

    // Ready for the next request; keeps the prefix's storage.
    void Reset(Clock::time_point now) {
        fd = -1;
        started = now;
        sent = 0;
        received = 0;
        prefix.clear();
        checked = false;
        connected = false;
    }
};

class Worker {
  public:
    Worker(const Options& options, int connections, std::atomic<bool>& stop,
           std::atomic<long>& budget)
        : options_(options),
          slots_(static_cast<std::size_t>(connections)),
          discard_(std::make_unique_for_overwrite<char[]>(kDiscardRead)),
          stop_(stop),
          budget_(budget) {}

    void Run() {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        address_.sin_family = AF_INET;
        address_.sin_port = htons(static_cast<std::uint16_t>(options_.port));
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<epoll_event> events(256);
        for (;;) {
            // Idle slots open their next connection between batches of events, so a refused
            // connection is retried on the next pass rather than in a tight recursion.
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                if (slots_[i].fd < 0 && !exhausted_) Open(i);
            }
            if (active_ == 0) break;
            const int ready =
                epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
            const auto now = Clock::now();
            for (int e = 0; e < ready; ++e) Handle(events[e].data.u64, events[e].events, now);
            SweepTimeouts(now);
        }
        close(epoll_);
    }

    Counts counts;

  private:
    bool TakeBudget() {
        if (stop_.load(std::memory_order_relaxed)) return false;
        if (options_.requests <= 0) return true;
        return budget_.fetch_sub(1, std::memory_order_relaxed) > 0;
    }

    void Open(std::size_t slot) {
        if (!TakeBudget()) {
            exhausted_ = true;
            return;
        }
        Connection& c = slots_[slot];
        c.Reset(Clock::now());
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) {
            ++counts.other_error;
            return;
        }
        const int on = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int rc = connect(c.fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        if (rc != 0 && errno != EINPROGRESS) {
            Finish(slot, errno == ECONNREFUSED ? &counts.refused : &counts.other_error);
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        event.data.u64 = slot;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event);
        ++active_;
    }

    void Handle(std::size_t slot, std::uint32_t events, Clock::time_point now) {
        Connection& c = slots_[slot];
        if (c.fd < 0) return;
        if (!c.connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                Close(slot,
                      error == ECONNREFUSED ? &counts.refused
                      : error == ECONNRESET ? &counts.reset
                                            : &counts.other_error,
                      now);
                return;
            }
            c.connected = true;
        }
        if (c.connected && c.sent < options_.request.size() && (events & EPOLLOUT) != 0) {
            const ssize_t n = send(c.fd, options_.request.data() + c.sent,
                                   options_.request.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0) c.sent += static_cast<std::size_t>(n);
            if (c.sent == options_.request.size()) {
                epoll_event event{};
                event.events = EPOLLIN | EPOLLRDHUP;
                event.data.u64 = slot;
                epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
            }
        }
        if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) Read(slot, now);
    }

    void Read(std::size_t slot, Clock::time_point now) {
        Connection& c = slots_[slot];
        for (;;) {
            ssize_t n = 0;
            if (c.checked) {
                n = recv(c.fd, discard_.get(), kDiscardRead, MSG_TRUNC);
            } else {
                const std::size_t room = std::min(kFirstRead, kKeptPrefix - c.prefix.size());
                n = recv(c.fd, head_, room, 0);
                if (n > 0) Keep(c, static_cast<std::size_t>(n));
            }
            if (n > 0) {
                c.received += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) {
                Judge(slot, now);
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            Close(slot, errno == ECONNRESET ? &counts.reset : &counts.other_error, now);
            return;
        }
    }

    // Appends the bytes just read to the prefix and decides whether the rest needs looking at.
    void Keep(Connection& c, std::size_t n) {
        const std::size_t before = c.prefix.size();
        c.prefix.append(head_, n);
        const std::string_view text = options_.expect_text;
        if (text.empty()) {
            c.checked = c.prefix.size() >= kStatusLine.size();
        } else {
            // The text may straddle two reads.
            const std::size_t from = before >= text.size() ? before - text.size() + 1 : 0;
            c.checked = c.prefix.find(text, from) != std::string::npos;
        }
        if (c.prefix.size() >= kKeptPrefix) c.checked = true;
    }

    // The server ended the answer in order: it counts as good when it is long enough and holds
    // the expected text.
    void Judge(std::size_t slot, Clock::time_point now) {
        Connection& c = slots_[slot];
        if (c.prefix.rfind("HTTP/", 0) == 0) ++counts.status_line;
        counts.bytes += c.received;
        long* verdict = &counts.good;
        if (c.received < options_.expect_bytes || c.received == 0) {
            verdict = &counts.short_answer;
        } else if (!options_.expect_text.empty() &&
                   c.prefix.find(options_.expect_text) == std::string::npos) {
            verdict = &counts.wrong_content;
        }
        if (verdict == &counts.good) {
            counts.latencies_us.push_back(static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(now - c.started).count()));
        }
        Close(slot, verdict, now);
    }

    void Close(std::size_t slot, long* verdict, Clock::time_point) {
        Connection& c = slots_[slot];
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        --active_;
        Finish(slot, verdict);
    }

    void Finish(std::size_t slot, long* verdict) {
        Connection& c = slots_[slot];
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
        ++*verdict;
    }

    void SweepTimeouts(Clock::time_point now) {
        if (now - last_sweep_ < std::chrono::milliseconds(50)) return;
        last_sweep_ = now;
        const auto limit = std::chrono::milliseconds(options_.timeout_ms);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].fd >= 0 && now - slots_[i].started > limit) {
                Close(i, &counts.timed_out, now);
            }
        }
    }

    const Options& options_;
    std::vector<Connection> slots_;
    std::unique_ptr<char[]> discard_;  // left untouched, so it takes no resident memory
    char head_[kFirstRead];
    std::atomic<bool>& stop_;
    std::atomic<long>& budget_;
    int epoll_ = -1;
    int active_ = 0;
    bool exhausted_ = false;
    sockaddr_in address_{};
    Clock::time_point last_sweep_ = Clock::now();
};

std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--port")
            options.port = std::atoi(value);
        else if (key == "--request")
            options.request = Unescape(value);
        else if (key == "--path")
            options.request = "GET " + std::string(value) + " HTTP/1.0\r\n\r\n";
        else if (key == "--connections")
            options.connections = std::atoi(value);
        else if (key == "--threads")
            options.threads = std::atoi(value);
        else if (key == "--seconds")
            options.seconds = std::atof(value);
        else if (key == "--requests")
            options.requests = std::atol(value);
        else if (key == "--expect-bytes")
            options.expect_bytes = std::strtoull(value, nullptr, 10);
        else if (key == "--expect-text")
            options.expect_text = value;
        else if (key == "--timeout-ms")
            options.timeout_ms = std::atoi(value);
        else
            return false;
    }
    return options.port > 0 && options.connections > 0 && options.threads > 0 && (argc % 2) == 1;
}

double Percentile(const std::vector<std::uint32_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto at =
        static_cast<std::size_t>(std::llround(p * static_cast<double>(sorted.size() - 1)));
    return sorted[std::min(at, sorted.size() - 1)] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: loadgen --port N [--path P | --request TEXT] [--connections C] "
                     "[--threads T] [--seconds S | --requests N] [--expect-bytes B] "
                     "[--expect-text T] [--timeout-ms MS]\n");
        return 2;
    }
    options.threads = std::min(options.threads, options.connections);
    std::atomic<bool> stop{false};
    std::atomic<long> budget{options.requests};
    std::vector<Worker> workers;
    workers.reserve(static_cast<std::size_t>(options.threads));
    for (int t = 0; t < options.threads; ++t) {
        const int share = options.connections / options.threads +
                          (t < options.connections % options.threads ? 1 : 0);
        workers.emplace_back(options, share, stop, budget);
    }
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    threads.reserve(workers.size());
    for (auto& worker : workers) threads.emplace_back([&worker] { worker.Run(); });
    if (options.requests <= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
        stop = true;
    }
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    Counts total;
    for (auto& worker : workers) total.Add(worker.counts);
    std::sort(total.latencies_us.begin(), total.latencies_us.end());
    const long errors = total.refused + total.reset + total.short_answer + total.wrong_content +
                        total.timed_out + total.other_error;
    std::printf(
        "rps=%.1f good=%ld refused=%ld reset=%ld short=%ld wrong=%ld timeout=%ld other=%ld "
        "status_line=%ld p50_ms=%.3f p99_ms=%.3f p999_ms=%.3f max_ms=%.3f seconds=%.3f "
        "mbytes=%.1f\n",
        static_cast<double>(total.good) / elapsed, total.good, total.refused, total.reset,
        total.short_answer, total.wrong_content, total.timed_out, total.other_error,
        total.status_line, Percentile(total.latencies_us, 0.50),
        Percentile(total.latencies_us, 0.99), Percentile(total.latencies_us, 0.999),
        total.latencies_us.empty() ? 0.0 : total.latencies_us.back() / 1000.0, elapsed,
        static_cast<double>(total.bytes) / 1e6);
    return errors == 0 ? 0 : 1;
}
