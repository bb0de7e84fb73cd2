// The media host driving a recording BaseProcess in-process: what it delivers for real clips,
// in which order, paced how, with which credentials, and how it refuses bad inputs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/framework/MediaHost.h"
#include "platform/logger/LogCapture.h"
#include "tests/support/ClipSamples.h"
#include "tests/support/TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using testsupport::MediaClip;

// Records the hooks the host calls, in order, and every sample.
class RecordingProcess : public BaseProcess {
  public:
    explicit RecordingProcess(std::vector<std::string> args)
        : RecordingProcess(Storage(std::move(args))) {}

    VqResult notifyModuleConnectionRequestReply(ConnectResponse&) override {
        event("connect");
        return VQ_OK;
    }
    VqResult notifyInputOutputDisconnectionRequest(DisconnectInputRequest&) override {
        event("disconnect");
        return VQ_OK;
    }
    bool setProperties(std::map<std::string, std::string>& properties) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back("credentials");
        properties_.push_back(properties);
        return true;
    }
    bool drainProcess(int64_t timeoutMs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back("drain");
        drainTimeoutMs_ = timeoutMs;
        return true;
    }
    void notifyVideoData(std::shared_ptr<ReceivedSample> s) override { add(video_, std::move(s)); }
    void notifyAudioData(std::shared_ptr<ReceivedSample> s) override { add(audio_, std::move(s)); }
    void notifyMetaData(std::shared_ptr<ReceivedSample> s) override { add(meta_, std::move(s)); }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::map<std::string, std::string>> Properties() {
        std::lock_guard<std::mutex> lock(mutex_);
        return properties_;
    }
    std::vector<std::shared_ptr<ReceivedSample>> Video() {
        std::lock_guard<std::mutex> lock(mutex_);
        return video_;
    }
    std::vector<std::shared_ptr<ReceivedSample>> Audio() {
        std::lock_guard<std::mutex> lock(mutex_);
        return audio_;
    }
    std::vector<std::shared_ptr<ReceivedSample>> Meta() {
        std::lock_guard<std::mutex> lock(mutex_);
        return meta_;
    }
    int64_t DrainTimeoutMs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return drainTimeoutMs_;
    }

  private:
    struct Storage {
        explicit Storage(std::vector<std::string> a) : args(std::move(a)) {
            args.insert(args.begin(), "stream-file-recorder");
            for (auto& s : args) argv.push_back(s.data());
        }
        std::vector<std::string> args;
        std::vector<char*> argv;
    };
    explicit RecordingProcess(Storage storage)
        : BaseProcess(static_cast<int>(storage.argv.size()), storage.argv.data(), true, false),
          storage_(std::move(storage)) {}

    void event(const char* name) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(name);
    }
    void add(std::vector<std::shared_ptr<ReceivedSample>>& list,
             std::shared_ptr<ReceivedSample> sample) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (video_.empty() && audio_.empty() && meta_.empty()) events_.push_back("samples");
        list.push_back(std::move(sample));
    }

    Storage storage_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::map<std::string, std::string>> properties_;
    std::vector<std::shared_ptr<ReceivedSample>> video_, audio_, meta_;
    int64_t drainTimeoutMs_ = -1;
};

// A process with a media host for `args` (plus a discarded status output).
struct HostRun {
    explicit HostRun(std::vector<std::string> args) {
        args.insert(args.end(), {"-status", "/dev/null"});
        process = std::make_unique<RecordingProcess>(args);
        host = std::make_shared<MediaHost>(process->Options(), false);
        process->SetHost(host);
    }
    std::unique_ptr<RecordingProcess> process;
    std::shared_ptr<MediaHost> host;
};

std::string BFrameClip() {
    return MediaClip(
        "mh_bframes.mp4",
        {"-f",       "lavfi",   "-i",      "testsrc2=size=160x120:rate=30:duration=3",
         "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=44100:duration=3",
         "-c:v",     "libx264", "-preset", "veryfast",
         "-g",       "30",      "-bf",     "3",
         "-pix_fmt", "yuv420p", "-c:a",    "aac",
         "-b:a",     "64k"});
}

// Restores an environment variable when the test ends.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

std::string WriteScript(const std::string& name, const std::string& body) {
    std::string path = testsupport::BuildPath(name + "-" + std::to_string(getpid()) + ".sh");
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
}

TEST(MediaHostTest, DeliversEveryPacketOfAFileWithTheAttributeBlockInOrder) {
    const std::string clip = BFrameClip();
    ASSERT_FALSE(clip.empty());
    testsupport::ClipSamples reference;
    std::string error;
    ASSERT_TRUE(testsupport::LoadClipSamples(clip, &reference, &error)) << error;

    HostRun run(
        {"-input", clip, "-readrate", "0", "-endpoint", "file:///tmp", "-draintimeout", "7"});
    ASSERT_TRUE(run.process->Initialize());
    const int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    ASSERT_TRUE(run.process->Execute());

    EXPECT_EQ(run.process->Events(), (std::vector<std::string>{"connect", "credentials", "samples",
                                                               "drain", "disconnect"}));
    EXPECT_EQ(run.process->DrainTimeoutMs(), 7000);

    auto video = run.process->Video();
    auto audio = run.process->Audio();
    ASSERT_EQ(video.size(), reference.video.size());
    ASSERT_EQ(audio.size(), reference.audio.size());
    EXPECT_TRUE(run.process->Meta().empty());

    // The description the segment writer needs: the Annex B filter's output parameters.
    const auto& track = *video[0]->Track();
    ASSERT_TRUE(track.codecParameters);
    EXPECT_EQ(static_cast<const AVCodecParameters*>(track.codecParameters.get())->codec_id,
              AV_CODEC_ID_H264);
    EXPECT_EQ(audio[0]->Track()->clockRate, 44100u);

    for (size_t i = 0; i < video.size(); ++i) {
        const ReceivedSample& s = *video[i];
        StreamData d(video[i]);
        const StreamData& r = reference.video[i];
        ASSERT_EQ(s.Size(), r.PayloadBytes()) << i;
        ASSERT_EQ(0, memcmp(s.Data(), r.PayloadData(), s.Size())) << i;  // Annex B, untouched
        EXPECT_EQ(d.attribute7, i);
        EXPECT_EQ(d.attribute4, 0u);
        EXPECT_EQ(d.attribute5, 90000u);
        EXPECT_TRUE(d.attribute6);
        EXPECT_EQ(d.attribute3[0] | d.attribute3[1], 0u);
        // B-frame reordering kept: presentation minus decode time as in the file.
        EXPECT_EQ(static_cast<int64_t>(d.rtpTime - d.attribute2),
                  static_cast<int64_t>(r.rtpTime - r.attribute2))
            << i;
        if (i > 0) {
            StreamData previous(video[i - 1]);
            EXPECT_GE(d.timestamp, previous.timestamp);
            EXPECT_GT(static_cast<int64_t>(d.attribute2),
                      static_cast<int64_t>(previous.attribute2));
            // Capture time: the input's start plus the decode time.
            const double expected = static_cast<double>(static_cast<int64_t>(d.attribute2) -
                                                        static_cast<int64_t>(previous.attribute2)) *
                                    1e6 / 90000;
            EXPECT_NEAR(static_cast<double>(d.attribute1 - previous.attribute1), expected, 1.0)
                << i;
        }
    }
    StreamData first(video.front());
    EXPECT_LE(first.timestamp, 100u);
    EXPECT_GE(static_cast<int64_t>(first.attribute1), before - 5000000);
    EXPECT_LE(StreamData(video.back()).timestamp, 3000u);
    for (size_t i = 0; i < audio.size(); ++i) {
        StreamData d(audio[i]);
        EXPECT_EQ(d.attribute7, i);
        EXPECT_EQ(d.attribute4, 1u);
        EXPECT_EQ(d.attribute5, 44100u);
    }
}

TEST(MediaHostTest, MetaTrackAndIgnoredTracks) {
    const std::string base = MediaClip(
        "mh_base.ts", {"-f",      "lavfi",     "-i",   "testsrc2=size=160x120:rate=30:duration=2",
                       "-f",      "lavfi",     "-i",   "sine=duration=2",
                       "-f",      "lavfi",     "-i",   "sine=frequency=880:duration=2",
                       "-map",    "0",         "-map", "1",
                       "-map",    "2",         "-c:v", "libx264",
                       "-preset", "ultrafast", "-c:a", "aac"});
    ASSERT_FALSE(base.empty());
    const std::string clip = testsupport::ClipWithId3(base, "mh_base_id3.ts");
    ASSERT_FALSE(clip.empty());
    LogCapture capture;
    HostRun run({"-input", clip, "-readrate", "0", "-endpoint", "file:///tmp"});
    ASSERT_TRUE(run.process->Initialize());
    ASSERT_TRUE(run.process->Execute());
    EXPECT_FALSE(run.process->Video().empty());
    EXPECT_FALSE(run.process->Audio().empty());
    ASSERT_FALSE(run.process->Meta().empty());
    EXPECT_EQ(StreamData(run.process->Meta()[0]).attribute5, 90000u);
    size_t ignored = 0;
    for (const auto& m : capture.Messages()) ignored += m.find("is ignored") != std::string::npos;
    EXPECT_EQ(ignored, 1u);  // the second audio track
}

TEST(MediaHostTest, ReadRatePacesAFileAndDurationEndsIt) {
    const std::string clip = BFrameClip();
    {
        HostRun run({"-input", clip, "-readrate", "4", "-endpoint", "file:///tmp"});
        ASSERT_TRUE(run.process->Initialize());
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(run.process->Execute());
        // 3 s of media at 4x: at least ~0.75 s less the pacer's slack.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(650));
    }
    {
        HostRun run(
            {"-input", clip, "-readrate", "0", "-duration", "1.5", "-endpoint", "file:///tmp"});
        ASSERT_TRUE(run.process->Initialize());
        ASSERT_TRUE(run.process->Execute());
        auto video = run.process->Video();
        ASSERT_FALSE(video.empty());
        EXPECT_LT(StreamData(video.back()).timestamp, 1500u);
        EXPECT_GE(StreamData(video.back()).timestamp, 1400u);
        EXPECT_EQ(run.process->Events().back(), "disconnect");
    }
}

TEST(MediaHostTest, StopEndsAPacedRunEarlyAndStillDrains) {
    const std::string clip = BFrameClip();
    HostRun run({"-input", clip, "-readrate", "0.1", "-endpoint", "file:///tmp"});
    ASSERT_TRUE(run.process->Initialize());
    std::thread stopper([&] {
        testsupport::WaitUntil([&] { return !run.process->Video().empty(); }, 30000);
        run.host->Stop();
    });
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.process->Execute());
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    auto events = run.process->Events();
    EXPECT_EQ(events[events.size() - 2], "drain");
}

TEST(MediaHostTest, CredentialsFromProcessEnvironmentOrNone) {
    const std::string clip = BFrameClip();
    ScopedEnv noKey("AWS_ACCESS_KEY_ID", nullptr);
    ScopedEnv noSecret("AWS_SECRET_ACCESS_KEY", nullptr);
    ScopedEnv noToken("AWS_SESSION_TOKEN", nullptr);
    const std::vector<std::string> common = {
        "-input", clip,        "-readrate",          "0",       "-duration",
        "0.2",    "-endpoint", "http://127.0.0.1:9", "-region", "eu-west-3"};
    {  // None at all: logged plainly, nothing delivered, not even on a token request.
        LogCapture capture;
        HostRun run(common);
        ASSERT_TRUE(run.process->Initialize());
        ASSERT_TRUE(run.process->Execute());
        run.host->OnTokenRequest(GetAWSSecureTokenRequest());
        EXPECT_TRUE(run.process->Properties().empty());
        size_t why = 0;
        for (const auto& m : capture.Messages())
            why += m.find("no AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN") !=
                   std::string::npos;
        EXPECT_EQ(why, 2u);
    }
    {  // A credential process: asked after the connection reply and on every token request.
        LogCapture capture;
        const std::string counter = testsupport::BuildPath("mh-count-" + std::to_string(getpid()));
        unlink(counter.c_str());
        const std::string script = WriteScript(
            "mh-cred", "echo x >> '" + counter + "'\nn=$(wc -l < '" + counter +
                           "')\nprintf '{\"Version\":1,\"AccessKeyId\":\"AKID%s\","
                           "\"SecretAccessKey\":\"s3cr3t-value\",\"SessionToken\":\"tok\"}' $n\n");
        auto args = common;
        args.insert(args.end(), {"-credentialprocess", script});
        HostRun run(args);
        ASSERT_TRUE(run.process->Initialize());
        ASSERT_TRUE(run.process->Execute());
        run.host->OnTokenRequest(GetAWSSecureTokenRequest());
        auto props = run.process->Properties();
        ASSERT_EQ(props.size(), 2u);
        EXPECT_EQ(props[0].at("awsAccessKey"), "AKID1");
        EXPECT_EQ(props[1].at("awsAccessKey"), "AKID2");  // asked again, not cached
        EXPECT_EQ(props[1].at("awsSecretKey"), "s3cr3t-value");
        EXPECT_EQ(props[1].at("sessionToken"), "tok");
        EXPECT_EQ(props[1].at("region"), "eu-west-3");
        for (const auto& m : capture.Messages())
            EXPECT_EQ(m.find("s3cr3t"), std::string::npos) << m;
        unlink(script.c_str());
        unlink(counter.c_str());
    }
    {  // A failing process falls back to the environment; static keys alone are not enough.
        ScopedEnv key("AWS_ACCESS_KEY_ID", "AKIDENV");
        ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "envsecret");
        const std::string script =
            WriteScript("mh-nocred", "echo '{\"AccessKeyId\":\"a\",\"SecretAccessKey\":\"b\"}'\n");
        auto args = common;
        args.insert(args.end(), {"-credentialprocess", script});
        LogCapture capture;
        {
            HostRun run(args);
            ASSERT_TRUE(run.process->Initialize());
            ASSERT_TRUE(run.process->Execute());
            EXPECT_TRUE(run.process->Properties().empty());
        }
        bool explained = false;
        for (const auto& m : capture.Messages())
            explained |= m.find("has no SessionToken") != std::string::npos &&
                         m.find("AWS_SESSION_TOKEN not set") != std::string::npos;
        EXPECT_TRUE(explained);
        ScopedEnv token("AWS_SESSION_TOKEN", "envtoken");
        HostRun run(args);
        ASSERT_TRUE(run.process->Initialize());
        ASSERT_TRUE(run.process->Execute());
        auto props = run.process->Properties();
        ASSERT_EQ(props.size(), 1u);
        EXPECT_EQ(props[0].at("awsAccessKey"), "AKIDENV");
        EXPECT_EQ(props[0].at("sessionToken"), "envtoken");
        unlink(script.c_str());
    }
}

TEST(MediaHostTest, InputsThatCannotBeRecordedFailThePreparation) {
    LogCapture capture;
    {
        HostRun run({"-input", "/nonexistent/clip.mp4"});
        EXPECT_FALSE(run.process->Initialize());
    }
    const std::string audioOnly =
        MediaClip("mh_audio_only.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
    ASSERT_FALSE(audioOnly.empty());
    {
        HostRun run({"-input", audioOnly});
        EXPECT_FALSE(run.process->Initialize());
    }
    const std::string mpeg4 = MediaClip(
        "mh_mpeg4.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-c:v", "mpeg4"});
    ASSERT_FALSE(mpeg4.empty());
    {
        HostRun run({"-input", mpeg4});
        EXPECT_FALSE(run.process->Initialize());
    }
    std::vector<std::string> errors;
    for (const auto& r : capture.Records())
        if (r.priority == 4) errors.push_back(r.message);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "cannot open input \"/nonexistent/clip.mp4\": No such file or directory");
    EXPECT_NE(errors[1].find("has no H.264 or H.265 video (its tracks: 0 audio aac)"),
              std::string::npos)
        << errors[1];
    EXPECT_NE(errors[2].find("has no H.264 or H.265 video (its tracks: 0 video mpeg4)"),
              std::string::npos)
        << errors[2];
}

TEST(MediaHostTest, UserInformationOfUrlsIsNeverShown) {
    EXPECT_EQ(MediaInput::Redacted("rtsp://admin:pa55@10.0.0.7:554/stream?x=a@b"),
              "rtsp://***@10.0.0.7:554/stream?x=a@b");
    EXPECT_EQ(MediaInput::Redacted("/videos/a@b.mp4"), "/videos/a@b.mp4");
    EXPECT_TRUE(MediaInput::IsLive("udp://127.0.0.1:5000"));
    EXPECT_TRUE(MediaInput::IsLive("SRT://host:1"));
    EXPECT_FALSE(MediaInput::IsLive("file:///videos/a.mp4"));
    EXPECT_FALSE(MediaInput::IsLive("clip.ts"));
}

}  // namespace
