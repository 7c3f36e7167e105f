// A flood of media-controls calls on the session bus, as a storm of desktop clients sends them:
// CLIENTS processes, each on its own connection, send no-reply calls to the player at RATE a
// second for SECONDS, cycling through Next, Previous, PlayPause, Seek, a Volume set, Get and
// GetAll. A client whose socket the bus does not empty as fast sends fewer: what was really sent
// is counted. Then it asks the player PlaybackStatus until the player answers, and beside it
// the bus its id.
//   vesnel_mpris_flood [--clients N] [--rate CALLS] [--seconds S] [--dest NAME] [--answer-limit S]
// Prints "calls=N clients=C seconds=T" when the last client has written its last call to the
// bus, then "first_answer_ms=M status=TEXT" (or "first_answer_ms=none" when none came within
// the answer limit, 60 s unless told) and "bus_answer_ms=M", times from the flood's end, and
// exits 0 when the player answered.

#include <dbus/dbus.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

struct Options {
    int clients = 8;
    double rate = 10000.0;  // calls a second per client
    double seconds = 10.0;
    std::string dest = "org.mpris.MediaPlayer2.vesnel";
    double answer_limit = 60.0;
};

DBusConnection* connect_private() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (c == nullptr) {
        std::fprintf(stderr, "vesnel_mpris_flood: no session bus: %s\n", error.message);
        dbus_error_free(&error);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    return c;
}

// The k-th call of the cycle.
DBusMessage* call(const Options& o, std::uint64_t k) {
    const auto method = [&](const char* interface, const char* member) {
        return dbus_message_new_method_call(o.dest.c_str(), kPath, interface, member);
    };
    DBusMessage* m = nullptr;
    switch (k % 7) {
        case 0: m = method(kPlayer, "Next"); break;
        case 1: m = method(kPlayer, "Previous"); break;
        case 2: m = method(kPlayer, "PlayPause"); break;
        case 3: {
            m = method(kPlayer, "Seek");
            // Back and forth by up to 3 s.
            const dbus_int64_t offset = (std::int64_t(k % 13) - 6) * 500'000;
            dbus_message_append_args(m, DBUS_TYPE_INT64, &offset, DBUS_TYPE_INVALID);
            break;
        }
        case 4: {
            m = method(kProperties, "Set");
            const char* interface = kPlayer;
            const char* name = "Volume";
            const double volume = 0.2 + 0.1 * double(k % 7);
            DBusMessageIter args;
            DBusMessageIter variant;
            dbus_message_iter_init_append(m, &args);
            dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface);
            dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &name);
            dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "d", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &volume);
            dbus_message_iter_close_container(&args, &variant);
            break;
        }
        case 5: {
            m = method(kProperties, "Get");
            const char* interface = kPlayer;
            static const char* const names[] = {"Position", "PlaybackStatus", "Metadata", "Volume"};
            const char* name = names[(k / 7) % 4];
            dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
            break;
        }
        default: {
            m = method(kProperties, "GetAll");
            const char* interface = kPlayer;
            dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
            break;
        }
    }
    dbus_message_set_no_reply(m, TRUE);
    return m;
}

// One client: paced by a 1 ms tick, each tick sending what is due and writing it to the bus
// before the next (so a bus that reads slowly slows the client instead of filling its memory).
int run_client(const Options& o, int index, int report) {
    DBusConnection* c = connect_private();
    if (c == nullptr) return 1;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    std::uint64_t sent = 0;
    std::uint64_t k = std::uint64_t(index) * 3;  // the clients start at different places of the cycle
    for (auto now = start; now < end; now = Clock::now()) {
        const double due = o.rate * std::chrono::duration<double>(now - start).count();
        for (; double(sent) < due; ++sent) {
            DBusMessage* m = call(o, k++);
            dbus_connection_send(c, m, nullptr);
            dbus_message_unref(m);
        }
        dbus_connection_flush(c);
        // Nothing is asked of this connection but the bus's own signals: drop them.
        dbus_connection_read_write(c, 0);
        while (DBusMessage* in = dbus_connection_pop_message(c)) dbus_message_unref(in);
        std::this_thread::sleep_until(now + std::chrono::milliseconds(1));
    }
    dbus_connection_flush(c);
    const std::string line = std::to_string(sent) + "\n";
    (void)!write(report, line.data(), line.size());
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return 0;
}

// Asks the player PlaybackStatus (or, with `of_bus`, the bus itself its id), each ask waiting up
// to 250 ms, until an answer comes or the limit.
int wait_for_answer(const Options& o, Clock::time_point since, bool of_bus = false) {
    DBusConnection* c = connect_private();
    if (c == nullptr) return 1;
    const auto limit = since + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.answer_limit));
    while (Clock::now() < limit) {
        DBusMessage* m = nullptr;
        if (of_bus) {
            m = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
        } else {
            m = dbus_message_new_method_call(o.dest.c_str(), kPath, kProperties, "Get");
            const char* interface = kPlayer;
            const char* name = "PlaybackStatus";
            dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        }
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, 250, &error);
        dbus_message_unref(m);
        if (reply != nullptr) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
            std::string status = "?";
            DBusMessageIter args;
            DBusMessageIter variant;
            if (dbus_message_iter_init(reply, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&args, &variant);
                if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
                    const char* s = nullptr;
                    dbus_message_iter_get_basic(&variant, &s);
                    status = s;
                }
            }
            dbus_message_unref(reply);
            if (of_bus) {
                std::printf("bus_answer_ms=%.0f\n", ms);
            } else {
                std::printf("first_answer_ms=%.0f status=%s\n", ms, status.c_str());
            }
            std::fflush(stdout);
            dbus_connection_close(c);
            dbus_connection_unref(c);
            return 0;
        }
        dbus_error_free(&error);
    }
    std::printf(of_bus ? "bus_answer_ms=none\n" : "first_answer_ms=none\n");
    std::fflush(stdout);
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--clients") o.clients = std::atoi(value);
        else if (flag == "--rate") o.rate = std::atof(value);
        else if (flag == "--seconds") o.seconds = std::atof(value);
        else if (flag == "--dest") o.dest = value;
        else if (flag == "--answer-limit") o.answer_limit = std::atof(value);
        else {
            std::fprintf(stderr, "vesnel_mpris_flood: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    int report[2];
    if (pipe(report) != 0) return 1;
    const auto start = Clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < o.clients; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            _exit(run_client(o, i, report[1]));
        }
        if (pid < 0) return 1;
        children.push_back(pid);
    }
    close(report[1]);
    bool failed = false;
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    const auto flood_end = Clock::now();
    std::uint64_t calls = 0;
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t line_end = text.find('\n', at);
        calls += std::strtoull(text.c_str() + at, nullptr, 10);
        at = line_end == std::string::npos ? text.size() : line_end + 1;
    }
    std::printf("calls=%llu clients=%d seconds=%.2f\n", static_cast<unsigned long long>(calls), o.clients,
                std::chrono::duration<double>(flood_end - start).count());
    std::fflush(stdout);
    if (failed) return 1;
    // The bus's own answer at the same time: how long the bus itself took to get through the flood.
    const pid_t bus_probe = fork();
    if (bus_probe == 0) _exit(wait_for_answer(o, flood_end, true));
    const int answered = wait_for_answer(o, flood_end);
    if (bus_probe > 0) waitpid(bus_probe, nullptr, 0);
    return answered;
}
