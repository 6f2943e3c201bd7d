/*
 * Builds sends and receives with a time limit out of the single calls a platform's socket
 * provides. Both methods fix one deadline at the start and repeat calls and waits against it, so
 * interruptions do not extend the time. They report the outcome as a status and keep the system's
 * code for LastError.
 */
#include "link/nonblocking_socket.h"

namespace zorvane {

SocketStatus NonBlockingSocket::Send(const uint8_t* bytes, size_t length, uint32_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < length) {
        size_t sent = 0;
        const Call call = SendSome(bytes + done, length - done, sent);
        if (call == Call::Done) {
            // A send may take only part of the bytes, so the next one goes on behind them. After a
            // timeout or failure, some may already have gone out.
            done += sent;
            continue;
        }
        if (call == Call::Interrupted) {
            continue;
        }
        if (call == Call::WouldBlock) {
            const int ready = WaitUntil(true, deadline);
            if (ready > 0) {
                continue;  // room, or an error that the next send reports
            }
            if (ready == 0) {
                return SocketStatus::TimedOut;
            }
        }
        // Reached by a failed send and by a failed wait alike.
        lastError_ = SystemError();
        return SocketStatus::Failed;
    }
    return SocketStatus::Ok;
}

SocketStatus NonBlockingSocket::Receive(uint8_t* buffer, size_t capacity, size_t& count,
                                        uint32_t timeoutMs) {
    count = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int ready = WaitUntil(false, deadline);
        if (ready == 0) {
            return SocketStatus::TimedOut;
        }
        if (ready < 0) {
            lastError_ = SystemError();
            return SocketStatus::Failed;
        }
        // Readable, closed or failed: the receive tells which.
        size_t got = 0;
        const Call call = ReceiveSome(buffer, capacity, got);
        if (call == Call::Done) {
            count = got;
            return got > 0 ? SocketStatus::Ok : SocketStatus::Closed;
        }
        // Interrupted and WouldBlock fall through to another wait with the time that is left.
        if (call == Call::Failed) {
            lastError_ = SystemError();
            return SocketStatus::Failed;
        }
    }
}

}  // namespace zorvane
