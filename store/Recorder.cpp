#include "store/Recorder.h"

#include "store/Schema.h"
#include "store/Sqlite.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace store {

std::optional<Kind> KindOf(probe::OutcomeKind kind) {
    switch (kind) {
    case probe::OutcomeKind::Reply:
        return Kind::Reply;
    case probe::OutcomeKind::Timeout:
        return Kind::Timeout;
    case probe::OutcomeKind::Error:
        return Kind::Error;
    case probe::OutcomeKind::Unresolved:
        return Kind::Unresolved;
    case probe::OutcomeKind::Late:
    case probe::OutcomeKind::Duplicate:
        break;
    }
    return std::nullopt;
}

namespace {

int64_t UnixMs(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Says who records into a file: an flock on a file beside it, which the
// kernel lets go when the process ends however it ends. Not on the history
// itself, whose POSIX locks SQLite keeps: closing any descriptor of that
// file would drop them.
class WriterLock {
public:
    explicit WriterLock(const std::string& path)
        : path_(path + "-lock") {}
    ~WriterLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    bool Held() const { return held_; }
    // False while another process holds it; throws Error where the lock
    // file cannot be made.
    bool TryTake() {
        if (fd_ < 0)
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) // a full disk is waited out, as when writing
            throw Error(path_ + ": " + std::strerror(errno), errno == ENOSPC ? SQLITE_FULL : 0);
        held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
        return held_;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
};

// The prepared statements and what the writer knows of the file's ids;
// made again after a transaction that failed, which may have taken ids back.
struct Prepared {
    Prepared(Database& db, const Retention& retention)
        : maintenance(db, retention)
        , addHost(db, "INSERT OR IGNORE INTO host(name) VALUES (?1)")
        , findHost(db, "SELECT id FROM host WHERE name = ?1")
        , addAddress(db, "INSERT OR IGNORE INTO address(text) VALUES (?1)")
        , findAddress(db, "SELECT id FROM address WHERE text = ?1")
        , lastTime(db, "SELECT max(time_ms) FROM sample WHERE host = ?1")
        , lastAddress(db, "SELECT address FROM host_address WHERE host = ?1 ORDER BY since_ms "
                          "DESC LIMIT 1")
        , insert(db, "INSERT OR IGNORE INTO sample(host, time_ms, code, rtt_us, ttl) VALUES "
                     "(?1, ?2, ?3, ?4, ?5)")
        , addressSince(db, "INSERT OR REPLACE INTO host_address(host, since_ms, address) "
                           "VALUES (?1, ?2, ?3)")
        , errorSource(db, "INSERT OR REPLACE INTO error_source(host, time_ms, address) VALUES "
                          "(?1, ?2, ?3)") {}

    Maintenance maintenance;
    Statement addHost, findHost, addAddress, findAddress, lastTime, lastAddress, insert,
        addressSince, errorSource;
    struct Host {
        int64_t id = 0;
        int64_t lastMs = 0;    // two samples of a host never share a millisecond
        int64_t addressId = 0; // the address in force; 0 for none yet
    };
    std::vector<std::optional<Host>> hosts; // by the recorder's index
    std::unordered_map<std::string, int64_t> addresses;
};

int64_t IdOf(Statement& add, Statement& find, std::string_view text) {
    add.Bind(1, text).Run();
    find.Bind(1, text);
    int64_t id = find.Step() ? find.Integer(0) : 0;
    find.Reset();
    return id;
}

} // namespace

// The writer thread's side: the file, its lock and the prepared statements.
class Recorder::Writer {
public:
    Writer(Recorder& recorder)
        : recorder_(recorder)
        , lock_(recorder.path_) {}

    // Writes the batch; false where it should be kept for the next try.
    bool Write(const std::vector<Queued>& batch, const std::vector<std::string>& names) {
        RecorderState state = recorder_.State();
        if (state == RecorderState::Refused)
            return true;
        try {
            if (!Ready())
                return true;
            Transaction transaction(*db_);
            for (const Queued& queued : batch)
                Insert(queued, names);
            prepared_->maintenance.Step(UnixMs(Now()));
            transaction.Commit();
        } catch (const LaterVersion& error) {
            Refuse(error.what());
            return true;
        } catch (const Error& error) {
            prepared_.reset();
            if (error.DiskFull()) {
                Say(RecorderState::Paused, "the disk holding " + recorder_.path_ +
                                               " is full: recording paused (probing goes on)");
                return false;
            }
            if (!db_) {
                Refuse(error.what());
                return true;
            }
            if (error.NotADatabase()) {
                // Found damaged while recording: a new file takes the batch.
                db_.reset();
                std::string aside = AsideName(recorder_.path_, Now());
                MoveAside(recorder_.path_, aside);
                Log(recorder_.path_ + " is damaged: moved it to " + aside + " and began a new one");
                return false;
            }
            Say(RecorderState::Paused, std::string(error.what()) + ": recording paused");
            return false;
        } catch (const std::filesystem::filesystem_error& error) {
            Refuse(error.what());
            return true;
        }
        // A start that went well says nothing; a recovery says so.
        if (state == RecorderState::Opening)
            recorder_.SetState(RecorderState::Recording);
        else
            Say(RecorderState::Recording, "now recording into " + recorder_.path_);
        return true;
    }

private:
    // Takes the lock and opens the file where that is still to do; false
    // while another process records.
    bool Ready() {
        if (!lock_.Held()) {
            std::filesystem::path parent = std::filesystem::path(recorder_.path_).parent_path();
            if (!parent.empty())
                std::filesystem::create_directories(parent);
            if (!lock_.TryTake()) {
                Say(RecorderState::Waiting,
                    "another process records into " + recorder_.path_ +
                        ": this one only reads it, and records once that one ends");
                return false;
            }
        }
        if (!db_) {
            Opened opened = OpenForWriting(recorder_.path_, Now());
            db_ = std::move(opened.db);
            if (!opened.note.empty())
                Log(opened.note);
        }
        if (!prepared_)
            prepared_ = std::make_unique<Prepared>(*db_, recorder_.options_.retention);
        return true;
    }

    void Insert(const Queued& queued, const std::vector<std::string>& names) {
        const probe::Outcome& outcome = queued.outcome;
        std::optional<Kind> kind = KindOf(outcome.kind);
        if (!kind)
            return;
        Prepared::Host& host = HostOf(queued.host, names);
        int64_t timeMs = std::max(UnixMs(outcome.time), host.lastMs + 1);
        host.lastMs = timeMs;
        if (outcome.address.family != probe::Family::Any) {
            int64_t address = AddressId(outcome.address);
            if (address != host.addressId)
                prepared_->addressSince.Bind(1, host.id).Bind(2, timeMs).Bind(3, address).Run();
            host.addressId = address;
        }
        if (*kind == Kind::Error && outcome.from.family != probe::Family::Any)
            prepared_->errorSource.Bind(1, host.id)
                .Bind(2, timeMs)
                .Bind(3, AddressId(outcome.from))
                .Run();
        Statement& insert = prepared_->insert;
        insert.Bind(1, host.id).Bind(2, timeMs);
        insert.Bind(3, int64_t(outcome.status) * 4 + int64_t(*kind));
        // A reply's round trip and TTL; the core gives an error no TTL.
        if (*kind == Kind::Reply) {
            insert.Bind(4, outcome.rttMicros);
            insert.Bind(5, int64_t(outcome.ttl));
        } else {
            insert.BindNull(4);
            insert.BindNull(5);
        }
        insert.Run();
    }

    Prepared::Host& HostOf(uint32_t index, const std::vector<std::string>& names) {
        auto& hosts = prepared_->hosts;
        if (hosts.size() <= index)
            hosts.resize(index + 1);
        if (!hosts[index]) {
            Prepared::Host host;
            host.id = IdOf(prepared_->addHost, prepared_->findHost, names[index]);
            host.lastMs = First(prepared_->lastTime, host.id);
            host.addressId = First(prepared_->lastAddress, host.id);
            hosts[index] = host;
        }
        return *hosts[index];
    }

    // The first column of the query's first row for the host, 0 for none.
    static int64_t First(Statement& query, int64_t host) {
        query.Bind(1, host);
        int64_t value = query.Step() ? query.Integer(0) : 0;
        query.Reset();
        return value;
    }

    int64_t AddressId(const probe::Address& address) {
        std::string text = address.ToString();
        auto [entry, added] = prepared_->addresses.try_emplace(text, 0);
        if (added)
            entry->second = IdOf(prepared_->addAddress, prepared_->findAddress, text);
        return entry->second;
    }

    std::chrono::system_clock::time_point Now() const {
        const auto& clock = recorder_.options_.clock;
        return clock ? clock() : std::chrono::system_clock::now();
    }

    void Refuse(const std::string& why) {
        {
            std::lock_guard lock(recorder_.mutex_);
            recorder_.refusal_ = why;
        }
        Say(RecorderState::Refused, why + ": not recording, the file is left as it is");
    }

    // One line a change of state, however often the fault comes back.
    void Say(RecorderState state, const std::string& line) {
        if (recorder_.State() == state)
            return;
        recorder_.SetState(state);
        Log(line);
    }

    void Log(const std::string& line) {
        if (recorder_.options_.log)
            recorder_.options_.log("History: " + line);
    }

    Recorder& recorder_;
    WriterLock lock_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Prepared> prepared_;
};

Recorder::Recorder(std::string path, RecorderOptions options)
    : path_(std::move(path))
    , options_(std::move(options))
    , thread_([this] { Run(); }) {}

Recorder::~Recorder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Recorder::Add(std::string_view host, const probe::Outcome& outcome) {
    std::lock_guard lock(mutex_);
    AddLocked(host, outcome);
}

void Recorder::Add(const std::vector<probe::Outcome>& outcomes,
                   const std::function<std::string_view(probe::TargetId)>& hostOf) {
    std::lock_guard lock(mutex_);
    for (const probe::Outcome& outcome : outcomes)
        if (std::string_view host = hostOf(outcome.target); !host.empty())
            AddLocked(host, outcome);
}

void Recorder::AddLocked(std::string_view host, const probe::Outcome& outcome) {
    if (!KindOf(outcome.kind))
        return;
    if (queue_.size() >= options_.maxQueued) {
        ++dropped_;
        return;
    }
    auto slot = slots_.find(host);
    if (slot == slots_.end()) {
        slot = slots_.emplace(std::string(host), uint32_t(names_.size())).first;
        names_.push_back(slot->first);
    }
    queue_.push_back({slot->second, outcome});
}

RecorderState Recorder::Flush() {
    std::unique_lock lock(mutex_);
    uint64_t wanted = ++requested_;
    wake_.notify_all();
    done_.wait(lock, [&] { return served_ >= wanted; });
    return state_;
}

RecorderState Recorder::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string Recorder::Refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

uint64_t Recorder::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void Recorder::SetState(RecorderState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    done_.notify_all();
}

void Recorder::Run() {
    Writer writer(*this);
    std::vector<Queued> batch;
    std::vector<std::string> names;
    for (bool last = false; !last;) {
        uint64_t asked = 0; // the flushes this transaction serves
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, options_.period,
                           [&] { return stopping_ || requested_ > served_; });
            last = stopping_;
            asked = requested_;
            // What failed last time goes first, the new behind it.
            batch.insert(batch.end(), queue_.begin(), queue_.end());
            queue_.clear();
            names.insert(names.end(), names_.begin() + ptrdiff_t(names.size()), names_.end());
        }
        size_t excess = 0;
        if (writer.Write(batch, names))
            batch.clear();
        else if (batch.size() > options_.maxQueued)
            excess = batch.size() - options_.maxQueued;
        batch.erase(batch.begin(), batch.begin() + ptrdiff_t(excess));
        std::lock_guard lock(mutex_);
        dropped_ += excess;
        served_ = asked;
        done_.notify_all();
    }
}

} // namespace store
