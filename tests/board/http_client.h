#pragma once
// A deliberately plain HTTP/1.1 client over POSIX sockets, for tests that must send what no
// library would: malformed lines, huge headers, connections that never speak.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace board_test {

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // chunked bodies decoded

    // A header's value; empty when it is missing.
    std::string Header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

inline std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One TCP connection to 127.0.0.1, from 127.0.0.1 or another loopback address (on Linux every
// 127.x.y.z is this machine's, so a test can be several hosts). A read waits at most 10 s, so a
// board that hangs fails the test instead of hanging it.
class Connection {
  public:
    explicit Connection(uint16_t port, const char* from = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Connected() const { return connected_; }

    // False once the peer stops taking bytes (it may close while a huge request is sent).
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // The next bytes that arrive; empty when the peer has closed (or reset) the connection or
    // nothing came within the read timeout.
    std::string ReadSome() {
        char buffer[16384];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // True when the peer has closed the connection: the next read gives end of file or a reset.
    bool ClosedByPeer() {
        char byte;
        const ssize_t n = recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    // Waits waitMs for the peer, adding what it sends meanwhile to got; false as soon as it has
    // closed the connection (end of file or a reset).
    bool StillOpen(int waitMs, std::string& got) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd watched{fd_, POLLIN, 0};
            if (poll(&watched, 1, std::max<int>(0, static_cast<int>(left.count()))) <= 0) {
                return true;
            }
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno == ECONNRESET) {
                return false;
            }
        }
    }

    // A response's status line and headers, the body left to read.
    std::optional<HttpResponse> ReadHead() {
        while (pending_.find("\r\n\r\n") == std::string::npos) {
            if (!Fill()) {
                return std::nullopt;
            }
        }
        const size_t headEnd = pending_.find("\r\n\r\n");
        const std::string head = pending_.substr(0, headEnd);
        pending_.erase(0, headEnd + 4);
        HttpResponse response;
        size_t lineEnd = head.find("\r\n");
        const std::string statusLine = head.substr(0, lineEnd);
        if (statusLine.compare(0, 9, "HTTP/1.1 ") != 0 || statusLine.size() < 12) {
            return std::nullopt;
        }
        response.status = std::stoi(statusLine.substr(9, 3));
        while (lineEnd != std::string::npos) {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd - start);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const size_t value = line.find_first_not_of(' ', colon + 1);
                response.headers[LowerCase(line.substr(0, colon))] =
                    value == std::string::npos ? "" : line.substr(value);
            }
        }
        return response;
    }

    // One response: its head, then a body of Content-Length bytes or in chunks (none for a
    // response to HEAD). Empty when the connection ends first.
    std::optional<HttpResponse> ReadResponse(bool head = false) {
        std::optional<HttpResponse> read = ReadHead();
        if (!read || head) {
            return read;
        }
        HttpResponse& response = *read;
        if (response.headers["transfer-encoding"] == "chunked") {
            for (;;) {
                const std::optional<std::string> chunk = ReadChunk();
                if (!chunk) {
                    return std::nullopt;
                }
                if (chunk->empty()) {
                    break;
                }
                response.body += *chunk;
            }
        } else {
            const size_t length = response.headers.count("content-length")
                                      ? std::stoul(response.headers["content-length"])
                                      : 0;
            while (pending_.size() < length) {
                if (!Fill()) {
                    return std::nullopt;
                }
            }
            response.body = pending_.substr(0, length);
            pending_.erase(0, length);
        }
        return read;
    }

    // The next chunk of a chunked body ("" for the last one); empty when the connection ends.
    std::optional<std::string> ReadChunk() {
        while (pending_.find("\r\n") == std::string::npos) {
            if (!Fill()) {
                return std::nullopt;
            }
        }
        const size_t sizeEnd = pending_.find("\r\n");
        const size_t size = std::stoul(pending_.substr(0, sizeEnd), nullptr, 16);
        while (pending_.size() < sizeEnd + 2 + size + 2) {
            if (!Fill()) {
                return std::nullopt;
            }
        }
        std::string chunk = pending_.substr(sizeEnd + 2, size);
        pending_.erase(0, sizeEnd + 2 + size + 2);
        return chunk;
    }

  private:
    bool Fill() {
        const std::string more = ReadSome();
        pending_ += more;
        return !more.empty();
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

// A request with the given method, target and headers (Host first), closing the connection.
inline std::string Request(const std::string& method, const std::string& target,
                           const std::string& host, const std::vector<std::string>& headers = {},
                           const std::string& body = "") {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const std::string& header : headers) {
        text += header + "\r\n";
    }
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "Connection: close\r\n\r\n" + body;
}

// One request on a new connection and its response.
inline std::optional<HttpResponse> Exchange(uint16_t port, const std::string& request) {
    Connection connection(port);
    if (!connection.Connected() || !connection.Send(request)) {
        return std::nullopt;
    }
    // A response to HEAD has the body's headers but not the body.
    return connection.ReadResponse(request.rfind("HEAD ", 0) == 0);
}

// A Server-Sent Events stream: the events as they come, each as its name and data.
struct Event {
    std::string name;
    std::string data;
};

class EventStream {
  public:
    EventStream(uint16_t port, const std::string& host, const char* from = "127.0.0.1")
        : connection_(port, from) {
        if (connection_.Send(Request("GET", "/api/events", host))) {
            head_ = connection_.ReadHead();
        }
    }
    // Whether the board answered 200 with text/event-stream.
    bool Open() const {
        return head_ && head_->status == 200 &&
               head_->headers.at("content-type").rfind("text/event-stream", 0) == 0;
    }
    // The retry field of the stream, once seen (-1 before).
    long Retry() const { return retry_; }

    // The next event named `name`, skipping others; empty when the stream ends first.
    std::optional<Event> Next(const std::string& name) {
        for (;;) {
            size_t end;
            while ((end = text_.find("\n\n")) == std::string::npos) {
                const std::optional<std::string> chunk = connection_.ReadChunk();
                if (!chunk || chunk->empty()) {
                    return std::nullopt;
                }
                text_ += *chunk;
            }
            const std::string block = text_.substr(0, end + 1);
            text_.erase(0, end + 2);
            Event event;
            size_t start = 0;
            for (size_t lineEnd; (lineEnd = block.find('\n', start)) != std::string::npos;
                 start = lineEnd + 1) {
                const std::string line = block.substr(start, lineEnd - start);
                if (line.rfind("event: ", 0) == 0) {
                    event.name = line.substr(7);
                } else if (line.rfind("data: ", 0) == 0) {
                    event.data += line.substr(6);
                } else if (line.rfind("retry: ", 0) == 0) {
                    retry_ = std::stol(line.substr(7));
                }
            }
            if (event.name == name) {
                return event;
            }
        }
    }

  private:
    Connection connection_;
    std::optional<HttpResponse> head_;
    std::string text_;
    long retry_ = -1;
};

}  // namespace board_test
