/*
 * Reads the input through MediaInput and hands every packet to the module as a ReceivedSample,
 * driving it as the media system's host would. Prepare opens the input and checks its video codec
 * on the message thread. Run hands over the connection reply and the credentials, runs receive on
 * its own thread, waits for that thread to end, and then drains the module. Packets go from
 * receive to SampleClock, then to handOn. A live input is delivered packet by packet and reopened
 * by reopen when it fails. A file is gathered in a Batch and flushed after waitForRoom. The shared
 * StopSignal stop_ ends every wait: the pacer's, the room wait's and the reopen pause.
 */
#include "platform/framework/MediaHost.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <csignal>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/framework/FfmpegLog.h"
#include "platform/framework/HostCredentials.h"
#include "platform/framework/Pacer.h"
#include "platform/framework/SignalHandling.h"
#include "platform/logger/Logger.h"

namespace {

constexpr const char* kFile = "platform/framework/MediaHost";

// µs on the shared clock → the track's media clock, in two's complement when negative.
uint64_t toMediaClock(int64_t micros, uint32_t clockRate) {
    // AV_ROUND_NEAR_INF rounds halves away from zero. 33 333 µs at 90 000 Hz is 2999.97, which
    // gives 3000. -11 µs at 48 000 Hz is -0.528, which gives -1 and is stored as 2^64-1.
    return static_cast<uint64_t>(
        av_rescale_rnd(micros, clockRate, 1000000, static_cast<AVRounding>(AV_ROUND_NEAR_INF)));
}

}  // namespace

MediaHost::MediaHost(FrameworkOptions options, bool handleSignals)
    : options_(std::move(options)),
      live_(MediaInput::IsLive(options_.input)),
      handleSignals_(handleSignals),
      shownInput_(MediaInput::Redacted(options_.input)),
      credentials_(std::make_unique<HostCredentials>(options_)),
      tokens_(
          [this] {
              // A token request fetches fresh credentials (refresh true), but only once Prepare
              // has set process_; before that it answers nothing.
              if (process_) deliverCredentials(*process_, "on a token request", true);
          },
          [] { credentials::StopCommands(); }) {
    RouteFfmpegLogToLogger();
}

MediaHost::~MediaHost() {
    // Raising the stop ends a receive thread that is still reading, so the join below cannot block
    // on a live input.
    Stop();
    if (receiver_.joinable()) receiver_.join();
    tokens_.Stop();
}

void MediaHost::Stop() {
    stop_.Raise();
}

bool MediaHost::Prepare(BaseProcess& process) {
    process_ = &process;
    input_ = std::make_unique<MediaInput>(options_.input, live_, stop_);
    std::string error;
    // input_ is reset on every failure, so no half-opened input is kept and Run starts no receive
    // thread.
    if (!input_->Open(&error)) {
        Logger::Put(4, kFile, "MediaHost::Prepare", __LINE__, "%s", error.c_str());
        input_.reset();
        return false;
    }
    if (!process.checkInput(InputInfo{input_->VideoCodec()})) {
        input_.reset();
        return false;
    }
    // Taken once from the first opened input; deliver adds each packet's decode time to it for
    // attribute1, also after a reopen.
    realStartMicros_ = input_->RealStartMicros();
    Logger::Put(11, kFile, "MediaHost::Prepare", __LINE__, "recording %s input \"%s\"",
                live_ ? "live" : "file", shownInput_.c_str());
    return true;
}

void MediaHost::Run(BaseProcess& process) {
    constexpr const char* fn = "MediaHost::Run";
    std::unique_ptr<SignalHandling> signals;
    if (handleSignals_) {
        // The handler only raises the stop; the receive thread sees it and ends, and the drain
        // below still runs.
        signals = std::make_unique<SignalHandling>([this](int signo) {
            Logger::Put(11, kFile, "MediaHost::Run", __LINE__,
                        "%s received: storing what is held, then ending (send it again to end "
                        "at once)",
                        signo == SIGINT ? "SIGINT" : "SIGTERM");
            Stop();
        });
    }

    ConnectResponse reply;
    process.notifyModuleConnectionRequestReply(reply);
    // Fetches the cached credentials without asking the sources again (refresh false). Renewals
    // later arrive through the callback on the credentials' own thread.
    deliverCredentials(process, "after the connection reply", false);
    credentials_->StartRenewing([&process](const credentials::Result& renewed) {
        handOver(process, renewed, "before the credentials expire");
    });

    if (input_) {
        receiver_ = std::thread([this, &process] { receive(process); });
        // Run blocks here until receive returns. That makes endReason_, delivered_ and the clock's
        // counts readable below without a lock.
        receiver_.join();
    }
    Logger::Put(11, kFile, fn, __LINE__,
                "input ends (%s): %llu samples delivered, %llu packets without timestamp "
                "dropped, %llu clock jumps re-based",
                endReason_.empty() ? "stopped" : endReason_.c_str(),
                static_cast<unsigned long long>(delivered_),
                static_cast<unsigned long long>(clock_.DroppedWithoutTimestamp()),
                static_cast<unsigned long long>(clock_.Rebases()));

    // -draintimeout in seconds, converted to ms: 2.5 gives 2500.
    const auto timeoutMs = static_cast<int64_t>(options_.drainTimeoutSeconds * 1000.0);
    Logger::Put(11, kFile, fn, __LINE__, "end of stream: storing what is held (at most %lld ms)",
                static_cast<long long>(timeoutMs));
    if (process.drainProcess(timeoutMs)) {
        Logger::Put(11, kFile, fn, __LINE__, "end of stream: all held samples were stored");
    } else {
        Logger::Put(5, kFile, fn, __LINE__,
                    "end of stream: not everything held was stored within %lld ms",
                    static_cast<long long>(timeoutMs));
    }
    // Nothing is handed over once Run has returned: a credential process still running ends.
    tokens_.Stop();
    credentials_->Stop();
    input_.reset();
    // `signals` ends here: from now on a signal takes its previous action again, except that
    // one that arrives while the handlers are still installed counts as the second.
}

void MediaHost::OnTokenRequest(const GetAWSSecureTokenRequest&) {
    // The module asks after its credentials were refused (or before it has any): the answer
    // asks the sources again rather than hand over the same ones.
    tokens_.Request();
}

void MediaHost::OnLastSequenceNumNotify(const LastSequenceNumNotify& message) {
    // Only the first succeeded entry matters; it resets the token pacing once and the rest are not
    // looked at.
    for (const auto& entry : message.entries) {
        if (entry.succeeded) {
            tokens_.ObjectStored();
            return;
        }
    }
}

void MediaHost::OnProcessStatus(VqProcessState state, unsigned int code) {
    // The exchange lets only the first error report log and stop; any later one returns here.
    if (state != Error || moduleFailed_.exchange(true)) return;
    Logger::Put(5, kFile, "MediaHost::OnProcessStatus", __LINE__,
                "module error %u: the input is no longer read and what is held is dropped; ending",
                code);
    Stop();
}

void MediaHost::AddReadings(ProcessReadings& readings) const {
    readings.inputReopenings = reopenings_.load(std::memory_order_relaxed);
    readings.clockRebases = clock_.Rebases();
}

void MediaHost::deliverCredentials(BaseProcess& process, const char* occasion, bool refresh) {
    handOver(process, credentials_->Fetch(refresh), occasion);
}

void MediaHost::handOver(BaseProcess& process, const credentials::Result& credentials,
                         const char* occasion) {
    constexpr const char* fn = "MediaHost::handOver";
    if (!credentials.ok) {
        Logger::Put(5, kFile, fn, __LINE__, "no credentials to hand over %s: %s", occasion,
                    credentials.why.c_str());
        return;
    }
    Logger::Put(12, kFile, fn, __LINE__, "credentials from the %s handed over %s",
                credentials.source.c_str(), occasion);
    // setProperties takes a non-const map, so it gets a copy and credentials.properties stays as
    // fetched.
    std::map<std::string, std::string> properties = credentials.properties;  // the hook may edit
    process.setProperties(properties);
}

bool MediaHost::reopen(std::string why) {
    constexpr const char* fn = "MediaHost::reopen";
    input_.reset();
    while (true) {
        Logger::Put(5, kFile, fn, __LINE__, "input \"%s\": %s; reopening in %lld s",
                    shownInput_.c_str(), why.c_str(), static_cast<long long>(reopenPause_.count()));
        // Returns false as soon as a stop is raised during the pause. The line above logs the
        // pause about to be taken.
        if (stop_.WaitUntil(std::chrono::steady_clock::now() + reopenPause_)) return false;
        // The pause grows with every attempt until a reopened input delivers again.
        reopenPause_ = std::min(reopenPause_ * 2, kLongestReopenPause);
        auto input = std::make_unique<MediaInput>(options_.input, live_, stop_);
        if (input->Open(&why)) {
            input_ = std::move(input);
            reopenings_.fetch_add(1, std::memory_order_relaxed);
            Logger::Put(11, kFile, fn, __LINE__, "input \"%s\" reopened", shownInput_.c_str());
            return true;
        }
        // A stop that made Open fail ends the loop here, without logging another reopening line.
        if (stop_.Raised()) return false;
    }
}

void MediaHost::receive(BaseProcess& process) {
    constexpr const char* fn = "MediaHost::receive";
    // A live input gets rate 0. For a file, a negative -readrate stands for 1.0.
    Pacer pacer(live_ ? 0.0 : (options_.readRate < 0 ? 1.0 : options_.readRate), stop_);
    const bool limited = options_.durationSeconds >= 0;
    // A negative -duration means no limit. Otherwise 2.5 s becomes 2 500 000 µs; the first packet
    // whose decode time reaches it ends reading and is not handed on.
    const auto limitUs = static_cast<int64_t>(options_.durationSeconds * 1e6);
    MediaInput::Packet packet;
    Batch batch;
    // Every return from the loop below flushes the burst still held. For a file stopped by a
    // signal, flush's room wait refuses at once and the burst is dropped.
    struct FlushAtExit {
        MediaHost& host;
        BaseProcess& process;
        Batch& batch;
        ~FlushAtExit() { host.flush(process, batch); }
    } flushAtExit{*this, process, batch};
    while (true) {
        std::string error;
        const MediaInput::Status status = input_->Read(&packet, &error);
        if (status != MediaInput::Status::kPacket) {
            if (readingEnds(status, error)) return;
            continue;
        }
        SampleClock::Times times;
        // Packets the clock cannot place are skipped. Run's end line counts those that had no
        // timestamp.
        if (!clock_.Place(packet.track, packet.hasPts, packet.ptsUs, packet.hasDts, packet.dtsUs,
                          packet.durationUs, &times))
            continue;
        if (limited && times.dtsUs >= limitUs) {
            Logger::Put(11, kFile, fn, __LINE__, "%g s of input recorded (-duration)",
                        options_.durationSeconds);
            endReason_ = "duration reached";
            return;
        }
        if (!handOn(process, pacer, batch, packet, times)) {
            endReason_ = "stopped";
            return;
        }
        reopenPause_ = kFirstReopenPause;  // the input works again
    }
}

bool MediaHost::readingEnds(MediaInput::Status status, const std::string& error) {
    constexpr const char* fn = "MediaHost::receive";
    if (status == MediaInput::Status::kStopped) {
        endReason_ = "stopped";
        return true;
    }
    if (!live_) {
        if (status == MediaInput::Status::kFailed) {
            Logger::Put(4, kFile, fn, __LINE__, "reading input \"%s\" failed: %s",
                        shownInput_.c_str(), error.c_str());
            endReason_ = "read error";
        } else {
            endReason_ = "end of file";
        }
        return true;
    }
    // kEnd is logged as "the stream ended"; any other status gives the reader's error text as the
    // reason.
    if (!reopen(status == MediaInput::Status::kEnd ? std::string("the stream ended") : error)) {
        endReason_ = "stopped";
        return true;
    }
    return false;
}

bool MediaHost::handOn(BaseProcess& process, Pacer& pacer, Batch& batch, MediaInput::Packet& packet,
                       const SampleClock::Times& times) {
    if (live_) {
        deliver(process, packet, times);  // a live input is not paced and cannot wait
        return true;
    }
    // An unpaced file only gathers packets and sends a burst when one track reaches its limit.
    if (!pacer.Paced()) {
        batch.Add(packet, times);
        if (batch.Full()) flush(process, batch);
        return true;
    }
    // A packet that is not yet due means the pacer will sleep, so what is gathered goes out first;
    // a full batch also goes. The packet then joins the next burst.
    if (!pacer.IsDue(times.dtsUs) || batch.Full()) flush(process, batch);
    if (!pacer.Pace(times.dtsUs)) return false;
    batch.Add(packet, times);
    return true;
}

void MediaHost::Batch::Add(MediaInput::Packet& packet, const SampleClock::Times& times) {
    ++counts[packet.track];
    packets.emplace_back(std::move(packet), times);
}

bool MediaHost::Batch::Full() const {
    // For example, 40 video packets make the batch full even with 3 audio packets in it.
    for (int track = 0; track < SampleClock::kTrackCount; ++track)
        if (counts[track] >= kMaxBatch[track]) return true;
    return false;
}

void MediaHost::flush(BaseProcess& process, Batch& batch) {
    // A stop during the wait for room discards the burst as if it had not been read.
    if (!batch.packets.empty() && (live_ || waitForRoom(process, batch.counts))) {
        process.beginSampleBurst();
        for (auto& [packet, times] : batch.packets) deliver(process, packet, times);
        process.endSampleBurst();
    }
    batch.packets.clear();
    std::fill(std::begin(batch.counts), std::end(batch.counts), 0);
}

bool MediaHost::waitForRoom(BaseProcess& process, const size_t* counts) {
    while (!stop_.Raised()) {
        const auto deadline = std::chrono::steady_clock::now() + kRoomWaitSlice;
        // The call returns false either at the deadline or at once when the module's workers are
        // not running.
        if (process.waitForSampleRoom(counts[SampleClock::kVideo], counts[SampleClock::kAudio],
                                      counts[SampleClock::kMeta], deadline))
            return true;
        // A module whose workers are being restarted refuses at once: no spinning meanwhile.
        if (stop_.WaitUntil(deadline)) return false;
    }
    return false;
}

void MediaHost::deliver(BaseProcess& process, MediaInput::Packet& packet,
                        const SampleClock::Times& times) {
    const TrackDescription& track = *packet.description;
    // A negative decode time becomes 0 for timestamp and attribute1 only; rtpTime and attribute2
    // keep it via toMediaClock. A decode time of 1 234 567 µs gives timestamp 1234.
    const int64_t sinceStartUs = std::max<int64_t>(times.dtsUs, 0);
    SampleAttributes a;
    a.rtpTime = toMediaClock(times.ptsUs, track.clockRate);
    a.timestamp = static_cast<uint64_t>(sinceStartUs / 1000);
    a.attribute1 = static_cast<uint64_t>(realStartMicros_ + sinceStartUs);
    a.attribute2 = toMediaClock(times.dtsUs, track.clockRate);
    a.attribute4 = static_cast<uint32_t>(track.trackIndex);
    a.attribute5 = track.clockRate;
    a.attribute6 = true;
    // Post-increment, so each track's first packet gets number 0.
    a.attribute7 = packetNumbers_[packet.track]++;
    a.payloadSize = packet.size;
    // The sample and the reference to its bytes share one allocation.
    auto held = std::make_shared<HeldSample>(std::move(packet.bytes), a.Encode(), packet.data,
                                             packet.size, std::move(packet.description));
    // The aliasing constructor makes the sample pointer own the whole HeldSample, so the packet
    // bytes live as long as any copy of the sample.
    std::shared_ptr<ReceivedSample> sample(held, &held->sample);
    ++delivered_;
    // Every track other than video and audio goes to the meta hook.
    switch (packet.track) {
        case SampleClock::kVideo:
            process.notifyVideoData(std::move(sample));
            break;
        case SampleClock::kAudio:
            process.notifyAudioData(std::move(sample));
            break;
        default:
            process.notifyMetaData(std::move(sample));
            break;
    }
}

std::shared_ptr<IModuleHost> CreateMediaHost(const FrameworkOptions& options) {
    // The factory's host installs the signal handlers; tests build MediaHost directly with false.
    return std::make_shared<MediaHost>(options, true);
}
