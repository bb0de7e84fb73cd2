// The media host driving a recording BaseProcess in-process, on real clips. Faults guarded: a
// packet lost, reordered or altered (Annex B payloads, B-frame reordering, the attribute block:
// times, clock rates, track numbers, packet numbers, capture times); the wrong track picked or
// a second audio track not ignored; the connection, credential, drain and disconnection steps out
// of order; -readrate not pacing, -duration not ending the input, a stop or a module error not
// ending reading promptly with the right exit status; an input that cannot be recorded not
// refused with one error line; user information of a URL shown.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/framework/MediaHost.h"
#include "tests/support/ClipSamples.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using testsupport::MediaClip;
using testsupport::Words;
using Samples = std::vector<std::shared_ptr<ReceivedSample>>;

// What the host handed to the process, in order ("samples" marks the first sample).
struct Seen {
    std::vector<std::string> events;
    std::vector<std::map<std::string, std::string>> properties;
    Samples video, audio, meta;
    int64_t drainTimeoutMs = -1;
};

// Holds the command line for BaseProcess, which keeps pointers into it.
struct CommandLineStorage {
    explicit CommandLineStorage(std::vector<std::string> a) : args(std::move(a)) {
        args.insert(args.begin(), "stream-file-recorder");
        for (auto& s : args) argv.push_back(s.data());
    }
    std::vector<std::string> args;
    std::vector<char*> argv;
};

class RecordingProcess : private CommandLineStorage, public BaseProcess {
  public:
    explicit RecordingProcess(std::vector<std::string> args)
        : CommandLineStorage(std::move(args)),
          BaseProcess(static_cast<int>(argv.size()), argv.data(), true, false) {}

    VqResult notifyModuleConnectionRequestReply(ConnectResponse&) override {
        return event("connect"), VQ_OK;
    }
    VqResult notifyInputOutputDisconnectionRequest(DisconnectInputRequest&) override {
        return event("disconnect"), VQ_OK;
    }
    bool setProperties(std::map<std::string, std::string>& properties) override {
        event("credentials", [&] { seen_.properties.push_back(properties); });
        return true;
    }
    bool drainProcess(int64_t timeoutMs) override {
        event("drain", [&] { seen_.drainTimeoutMs = timeoutMs; });
        return true;
    }
    void notifyVideoData(std::shared_ptr<ReceivedSample> s) override { add(seen_.video, s); }
    void notifyAudioData(std::shared_ptr<ReceivedSample> s) override { add(seen_.audio, s); }
    void notifyMetaData(std::shared_ptr<ReceivedSample> s) override { add(seen_.meta, s); }

    Seen Snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    void event(
        const char* name, const std::function<void()>& also = [] {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.events.push_back(name);
        also();
    }
    void add(Samples& list, std::shared_ptr<ReceivedSample> sample) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seen_.video.empty() && seen_.audio.empty() && seen_.meta.empty())
            seen_.events.push_back("samples");
        list.push_back(std::move(sample));
    }

    std::mutex mutex_;
    Seen seen_;
};

// A process with a media host reading `input` with `options`, storing under /tmp.
struct HostRun {
    HostRun(const std::string& input, const std::string& options) {
        auto args = Words("-endpoint file:///tmp -status /dev/null " + options);
        args.insert(args.begin(), {"-input", input});
        process = std::make_unique<RecordingProcess>(args);
        host = std::make_shared<MediaHost>(process->Options(), false);
        process->SetHost(host);
    }
    // Initializes and executes; the whole run in the calling thread.
    Seen Run() {
        EXPECT_TRUE(process->Initialize());
        EXPECT_TRUE(process->Execute());
        return process->Snapshot();
    }
    std::unique_ptr<RecordingProcess> process;
    std::shared_ptr<MediaHost> host;
};

std::string BFrameClip() {
    return MediaClip("mh_bframes.mp4",
                     Words("-f lavfi -i testsrc2=size=160x120:rate=30:duration=3 -f lavfi -i "
                           "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -preset "
                           "veryfast -g 30 -bf 3 -pix_fmt yuv420p -c:a aac -b:a 64k"));
}

TEST(MediaHostTest, DeliversEveryPacketOfAFileWithTheAttributeBlockInOrder) {
    const std::string clip = BFrameClip();
    testsupport::ClipSamples reference;
    std::string error;
    ASSERT_TRUE(testsupport::LoadClipSamples(clip, &reference, &error)) << error;
    const int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    Seen seen = HostRun(clip, "-readrate 0 -draintimeout 7").Run();

    EXPECT_EQ(seen.events, Words("connect credentials samples drain disconnect"));
    EXPECT_EQ(seen.drainTimeoutMs, 7000);
    ASSERT_EQ(seen.video.size(), reference.video.size());
    ASSERT_EQ(seen.audio.size(), reference.audio.size());
    EXPECT_TRUE(seen.meta.empty());
    // The description the segment writer needs: the Annex B filter's output parameters.
    const auto& track = *seen.video[0]->Track();
    ASSERT_TRUE(track.codecParameters);
    EXPECT_EQ(static_cast<const AVCodecParameters*>(track.codecParameters.get())->codec_id,
              AV_CODEC_ID_H264);

    for (size_t i = 0; i < seen.video.size(); ++i) {
        SCOPED_TRACE("video " + std::to_string(i));
        const ReceivedSample& s = *seen.video[i];
        StreamData d(seen.video[i]);
        const StreamData& r = reference.video[i];
        ASSERT_EQ(s.Size(), r.PayloadBytes());
        ASSERT_EQ(0, memcmp(s.Data(), r.PayloadData(), s.Size()));  // Annex B, untouched
        EXPECT_EQ(d.attribute7, i);
        EXPECT_EQ(d.attribute4, 0u);
        EXPECT_EQ(d.attribute5, 90000u);
        EXPECT_TRUE(d.attribute6);
        EXPECT_EQ(d.attribute3[0] | d.attribute3[1], 0u);
        // B-frame reordering kept: presentation minus decode time as in the file.
        EXPECT_EQ(static_cast<int64_t>(d.rtpTime - d.attribute2),
                  static_cast<int64_t>(r.rtpTime - r.attribute2));
        if (i == 0) continue;
        StreamData previous(seen.video[i - 1]);
        const int64_t step = static_cast<int64_t>(d.attribute2 - previous.attribute2);
        EXPECT_GE(d.timestamp, previous.timestamp);
        EXPECT_GT(step, 0);
        // Capture time: the input's start plus the decode time.
        EXPECT_NEAR(static_cast<double>(d.attribute1 - previous.attribute1), step * 1e6 / 90000,
                    1.0);
    }
    StreamData first(seen.video.front());
    EXPECT_LE(first.timestamp, 100u);
    EXPECT_GE(static_cast<int64_t>(first.attribute1), before - 5000000);
    EXPECT_LE(StreamData(seen.video.back()).timestamp, 3000u);
    for (size_t i = 0; i < seen.audio.size(); ++i) {
        StreamData d(seen.audio[i]);
        EXPECT_EQ(d.attribute7, i);
        EXPECT_EQ(d.attribute4, 1u);
        EXPECT_EQ(d.attribute5, 44100u);
    }
}

TEST(MediaHostTest, MetaTrackAndIgnoredTracks) {
    const std::string base = MediaClip(
        "mh_base.ts", Words("-f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -f lavfi -i "
                            "sine=duration=2 -f lavfi -i sine=frequency=880:duration=2 -map 0 "
                            "-map 1 -map 2 -c:v libx264 -preset ultrafast -c:a aac"));
    const std::string clip = testsupport::ClipWithId3(base, "mh_base_id3.ts");
    ASSERT_FALSE(clip.empty());
    LogCapture capture;
    Seen seen = HostRun(clip, "-readrate 0").Run();
    EXPECT_FALSE(seen.video.empty());
    EXPECT_FALSE(seen.audio.empty());
    ASSERT_FALSE(seen.meta.empty());
    EXPECT_EQ(StreamData(seen.meta[0]).attribute5, 90000u);
    EXPECT_EQ(capture.CountContaining("is ignored"), 1u);  // the second audio track
}

TEST(MediaHostTest, ReadRatePacesAFileDurationEndsItStopEndsItEarly) {
    const std::string clip = BFrameClip();
    auto start = std::chrono::steady_clock::now();
    HostRun(clip, "-readrate 4").Run();
    // 3 s of media at 4x: at least ~0.75 s less the pacer's slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(650));

    Seen seen = HostRun(clip, "-readrate 0 -duration 1.5").Run();
    ASSERT_FALSE(seen.video.empty());
    EXPECT_LT(StreamData(seen.video.back()).timestamp, 1500u);
    EXPECT_GE(StreamData(seen.video.back()).timestamp, 1400u);
    EXPECT_EQ(seen.events.back(), "disconnect");

    // Stopped by the user, or by the module's error state: reading stops, the rest is drained.
    for (bool moduleError : {false, true}) {
        HostRun slow(clip, "-readrate 0.1");
        std::thread stopper([&] {
            testsupport::WaitUntil([&] { return !slow.process->Snapshot().video.empty(); }, 30000);
            moduleError ? slow.process->SetProcessStatus(Error, 21) : slow.host->Stop();
        });
        start = std::chrono::steady_clock::now();
        seen = slow.Run();
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(std::vector<std::string>(seen.events.end() - 2, seen.events.end()),
                  Words("drain disconnect"));
        const auto outcome = slow.process->RunOutcome();
        EXPECT_EQ(outcome.status, moduleError ? kExitModuleError : kExitNormal);
        EXPECT_EQ(outcome.why, moduleError ? "recorder stopped: module error 21" : "");
    }
}

TEST(MediaHostTest, InputsThatCannotBeRecordedFailThePreparation) {
    const struct {
        std::string input, error;
    } cases[] = {
        {"/nonexistent/clip.mp4",
         "cannot open input \"/nonexistent/clip.mp4\": No such file or directory"},
        {MediaClip("mh_audio_only.m4a", Words("-f lavfi -i sine=duration=1 -c:a aac")),
         "has no H.264 or H.265 video (its tracks: 0 audio aac)"},
        {MediaClip("mh_mpeg4.mp4",
                   Words("-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -c:v mpeg4")),
         "has no H.264 or H.265 video (its tracks: 0 video mpeg4)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        LogCapture capture;
        EXPECT_FALSE(HostRun(c.input, "").process->Initialize());
        std::vector<std::string> errors;
        for (const auto& r : capture.Records())
            if (r.priority == 4) errors.push_back(r.message);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    }
}

TEST(MediaHostTest, UserInformationOfUrlsIsNeverShown) {
    EXPECT_EQ(MediaInput::Redacted("rtsp://admin:pa55@10.0.0.7:554/stream?x=a@b"),
              "rtsp://***@10.0.0.7:554/stream?x=a@b");
    EXPECT_EQ(MediaInput::Redacted("/videos/a@b.mp4"), "/videos/a@b.mp4");
    EXPECT_TRUE(MediaInput::IsLive("udp://127.0.0.1:5000") && MediaInput::IsLive("SRT://host:1"));
    EXPECT_FALSE(MediaInput::IsLive("file:///videos/a.mp4") || MediaInput::IsLive("clip.ts"));
}

}  // namespace
