// CLinkviewCtrl's worker: the probe, the camera set and names, the polling
// loop, picture downloads and decoding. Every exchange is its own TCP
// connection to the recorder's web port (format in WIRE.md).

#include <QMetaObject>

#include <cstring>

#include "platform/com/runtime.h"
#include "platform/msgbox/message_box.h"
#include "webview/linkview_ctrl.h"
#include "webview/probe.h"
#include "webview/tcp_exchange.h"
#include "webview/view.h"

namespace linkview {

namespace {

// Decoded pictures waiting for the GUI thread; beyond this a picture is dropped.
constexpr int kMaxPendingPictures = 32;
// An empty view list is looked at again after this long (or at a rebuild).
constexpr int kIdlePollMs = 100;

}  // namespace

// While the flag is set, the worker abandons its current step and then parks in WaitWhileBusy
// until the flag is cleared and busyCv_ notified.
void CLinkviewCtrl::SetBusy() { busy_.store(1); }

void CLinkviewCtrl::StopWorker() {
    if (!worker_.Running()) return;
    worker_.RequestStop();
    busyCv_.notify_all();
    // Every wait of the worker is cut short by the stop, so the join comes.
    if (!worker_.StopFor(std::chrono::milliseconds(kWorkerStopBoundMs))) worker_.Join();
}

// The old worker is stopped before anything is reset, so two never run at once. The new one works
// from its own copy of the settings; later changes to those members reach it only through another
// start. Port 0 becomes 80.
void CLinkviewCtrl::StartConnection() {
    StopWorker();
    errorCount_.store(0);
    Session s;
    s.host = hostName_;
    s.port = serverPort_ ? serverPort_ : 80;
    s.timeoutMs = timeoutMs_;
    s.quality = props_.quality;
    s.canvas = canvas_;
    s.probePauseMs = probePauseMs_;
    pendingPictures_.store(0);
    worker_.Start("lv-worker", [this, s](std::stop_token stop) { ConnectionThreadProc(stop, s); });
}

// A sleep that a stop request can end. The predicate is never true, so a notify on busyCv_ does
// not shorten it. False means stopped.
bool CLinkviewCtrl::Pause(std::stop_token stop, int ms) {
    std::unique_lock lk(lock_);
    busyCv_.wait_for(lk, stop, std::chrono::milliseconds(ms), [] { return false; });
    return !stop.stop_requested();
}

bool CLinkviewCtrl::WaitWhileBusy(std::stop_token stop) {
    std::unique_lock lk(lock_);
    busyCv_.wait(lk, stop, [this] { return busy_.load() == 0; });
    return !stop.stop_requested();
}

// Runs on the worker, which does not wait for the box. The text is copied because the call is
// queued, and with the canvas as context Qt drops the call if the canvas is destroyed first.
void CLinkviewCtrl::PostMessageBox(const Session& s, const char* text) {
    if (!s.canvas) return;
    LinkviewCanvas* canvas = s.canvas;
    const std::string t = text;
    QMetaObject::invokeMethod(
        canvas, [canvas, t] { ShowMessageBox("Linkview", t, canvas, MB_OK); }, Qt::QueuedConnection);
}

// Only counts; the text is ignored. The polling loop gives up once the count reaches kErrorLimit.
void CLinkviewCtrl::ReportNetError(const char*) { errorCount_.fetch_add(1); }

// No connection outlives its exchange, so only the state changes here, which also ends the polling
// loop. The repaint is queued because this runs on the worker thread.
void CLinkviewCtrl::CloseHttpHandles(const Session& s) {
    connState_.store(kStateDisconnected);
    if (s.canvas)
        QMetaObject::invokeMethod(s.canvas, [this] { Invalidate(); }, Qt::QueuedConnection);
}

// Only resolves the name; no connection is made. The address kept here is the one every later text
// command and picture download connects to.
int CLinkviewCtrl::OpenHttpSession(const Session& s) {
    ServerAddress a;
    if (!ResolveServer(s.host, s.port, &a)) {
        ReportNetError("connect");
        return 2;
    }
    address_ = a;
    return 0;
}

void CLinkviewCtrl::OnConnected(const Session& s) {
    // The worker polls nothing until the GUI thread has the view list.
    SetBusy();
    connState_.store(kStateConnected);
    if (!s.canvas) return;
    QMetaObject::invokeMethod(
        s.canvas,
        [this] {
            for (int i = 0; i < 8; ++i) buttons_[size_t(i)].Enable(true);
            if (tileCount_ != 1) OnLayoutCommand(101);
            else {
                // The one-tile layout stands: the earlier view list stays.
                {
                    std::lock_guard g(lock_);
                    // Cleared under lock_, so a worker that has just tested the flag but is not
                    // yet asleep cannot miss the notify.
                    busy_.store(0);
                }
                busyCv_.notify_all();
                Invalidate();
            }
        },
        Qt::QueuedConnection);
}

// Runs one connection from start to end on the worker thread. The steps depend on their order: the
// address is needed by the commands, and the camera count by the name requests. A stop request
// leaves quietly, without a message box.
void CLinkviewCtrl::ConnectionThreadProc(std::stop_token stop, const Session& s) {
    // The probe: 1 + 5 tries a second apart; only a completed connection answers.
    const bool answered = ProbeWithRetries(
        [&] {
            ServerAddress a;
            // The name is resolved anew on each try; a failure to resolve gives 1 without a ping.
            return ResolveServer(s.host, s.port, &a) ? PingServer(a, stop) : 1;
        },
        [&](int ms) { return Pause(stop, ms); }, s.probePauseMs);
    if (stop.stop_requested()) return;
    if (!answered) {
        PostMessageBox(s, kMsgPingFailed);
        return;
    }
    // A failed check does not end the connection: it sets a flag, asks for a repaint and goes on.
    if (!CheckBrowserVersion(com::ClassStore())) {
        browserVersionFlag_.store(true);
        if (s.canvas) QMetaObject::invokeMethod(s.canvas, [this] { Invalidate(); }, Qt::QueuedConnection);
    }
    if (OpenHttpSession(s) != 0) {
        PostMessageBox(s, kMsgConnectFailed);
        return;
    }
    if (!codecStarted_.load()) {
        if (!EnsureCodecInstalled()) {
            CloseHttpHandles(s);
            return;
        }
        codecStarted_.store(true);
    }
    bool sent = false;
    char r = TextCommand(stop, s, CameraStateVerb(), "", 'C', &sent);
    if (stop.stop_requested()) return;
    // Both tests are needed: sent is false when the request never went out, while 'X' with sent
    // true means the reply was unusable.
    if (!sent || r == 'X') {
        PostMessageBox(s, kMsgCameraStateError);
        CloseHttpHandles(s);
        return;
    }
    int count = 0;
    {
        // The count is copied out because lock_ must not be held during the exchanges below, which
        // take it themselves.
        std::lock_guard g(lock_);
        count = tables_.count;
    }
    for (int i = 0; i < count; ++i) {
        r = TextCommand(stop, s, CameraNameVerb(), CameraNameObject(i), 'B', &sent);
        if (stop.stop_requested()) return;
        if (!sent || r == 'X') {
            PostMessageBox(s, kMsgCameraNameError);
            CloseHttpHandles(s);
            return;
        }
    }
    OnConnected(s);

    while (connState_.load() != kStateDisconnected && !stop.stop_requested()) {
        if (!WaitWhileBusy(stop)) break;
        std::vector<uint16_t> list;
        {
            std::lock_guard g(lock_);
            list = viewList_;
        }
        for (uint16_t n : list) {
            // A raised busy flag cuts the round short, so the loop returns to WaitWhileBusy and
            // then reads the list afresh.
            if (busy_.load() || stop.stop_requested()) break;
            r = TextCommand(stop, s, FrameStateVerb(n), "", '1', &sent);
            if (!sent) continue;
            // With the busy flag up, the letter may be the expected one without any reply having
            // come, so it must not reset the error count.
            if (busy_.load()) break;
            if (r == 'X') ReportNetError("wait PROTOCOL_Response_Ready");
            else errorCount_.store(0);  // the limit counts failures in a row
        }
        if (errorCount_.load() >= kErrorLimit) break;
        // Nothing to poll: wait for a new view list instead of spinning.
        if (list.empty() && !Pause(stop, kIdlePollMs)) break;
    }
    if (!stop.stop_requested()) CloseHttpHandles(s);
    else connState_.store(kStateDisconnected);
}

// Sends one request on its own connection and returns the reply's letter, or 'X' on failure. An
// abandoned step reports sent as true and the expected letter, so callers do not take it for an
// error.
char CLinkviewCtrl::TextCommand(std::stop_token stop, const Session& s, const std::string& verb,
                                const std::string& object, char expected, bool* sent) {
    *sent = false;
    // A busy flag abandons the step without sending (the caller sees its letter).
    if (busy_.load()) {
        *sent = true;
        return expected;
    }
    if (!Pause(stop, 10)) return 'X';
    // Tested again because the flag may have risen during the pause.
    if (busy_.load()) {
        *sent = true;
        return expected;
    }
    CTcpExchange x(stop, s.timeoutMs);
    if (!x.Connect(address_) || !x.SendAll(BuildRequest(verb, object, s.host, s.port))) {
        ReportNetError("send request");
        return 'X';
    }
    *sent = true;
    return ReadCommandResponse(stop, s, x, expected);
}

// Reads up to the first line end, the peer's close or an error, then parses whatever has arrived.
// The busy flag is tested on both sides of the blocking read.
char CLinkviewCtrl::ReadCommandResponse(std::stop_token stop, const Session& s, CTcpExchange& x, char expected) {
    std::string line;
    char chunk[kReplyReadChunk];
    for (;;) {
        if (busy_.load()) return expected;
        const long n = x.Receive(chunk, sizeof chunk);
        if (busy_.load()) return expected;
        if (n <= 0) {
            if (n < 0) ReportNetError("read reply");
            break;
        }
        // A line that does not fit the 128-byte buffer is refused.
        if (line.size() + size_t(n) > kReplyLineMax) return 'X';
        line.append(chunk, size_t(n));
        const size_t eol = line.find("\r\n");
        if (eol != line.npos) {
            // Keeps the line end and cuts what follows it, so the parser gets exactly one line.
            line.resize(eol + 2);
            break;
        }
    }
    // Closed after the reply line: no second request reaches a text connection.
    x.Close();
    return ParseCommandResponse(stop, s, line);
}

char CLinkviewCtrl::ParseCommandResponse(std::stop_token stop, const Session& s, const std::string& line) {
    // When busy, tables_ and frame_ stay untouched and only the letter is taken: "$$C" gives 'C',
    // while a shorter line or one without "$$" gives 'X'.
    if (busy_.load()) return line.size() >= 3 && line[0] == '$' && line[1] == '$' ? line[2] : 'X';
    ParsedReply r;
    {
        std::lock_guard g(lock_);
        // The namespace is spelled out because the plain name would find this member function
        // instead.
        r = linkview::ParseCommandResponse(line, tables_, frame_);
    }
    // Done after the lock is released, since both calls take lock_ themselves.
    if (r.action == ReplyAction::DrawNoPicture) DrawFrame(s);
    else if (r.action == ReplyAction::Download && !busy_.load()) DownloadFrame(stop, s);
    return r.letter;
}

// Fetches the picture that frame_ describes and hands it to DrawFrame. 2 is a counted network
// error; 0 also covers a picture skipped on purpose, such as one too large or cut off by the busy
// flag.
int CLinkviewCtrl::DownloadFrame(std::stop_token stop, const Session& s) {
    const std::string object = PictureObject(frame_.camera, s.quality);
    if (busy_.load() || !Pause(stop, 10) || busy_.load()) return 0;
    CTcpExchange x(stop, s.timeoutMs);
    if (!x.Connect(address_) || !x.SendAll(BuildRequest("GET", object, s.host, s.port))) {
        ReportNetError("send picture request");
        return 2;
    }
    // Head and body into one growing buffer, at most the head limit plus the body cap.
    const size_t cap = kResponseHeadMax + kFrameBodyCap;
    size_t got = 0;
    ResponseHead head;
    bool haveHead = false;
    for (;;) {
        if (frameBuffer_.size() - got < kReplyReadChunk) {
            if (frameBuffer_.size() >= cap) return 0;  // over the cap: not decoded
            // The buffer is a member and is not shrunk here, so later pictures reuse the size it
            // has reached.
            frameBuffer_.resize(std::min(cap, frameBuffer_.size() * 2));
        }
        // Reads are capped at 64 KB, so the busy and stop tests below run between pieces of a
        // large picture.
        const long n = x.Receive(frameBuffer_.data() + got, std::min(frameBuffer_.size() - got, size_t(65536)));
        if (busy_.load() || stop.stop_requested()) return 0;
        if (n < 0) {
            ReportNetError("read picture");
            return 2;
        }
        if (n == 0) break;
        got += size_t(n);
        if (!haveHead) {
            bool malformed = false;
            // Tried again on all bytes so far until the head is complete; false without malformed
            // means that more must be read.
            haveHead = ParseResponseHead(
                std::string_view(reinterpret_cast<const char*>(frameBuffer_.data()), got), &head, &malformed);
            if (malformed) {
                ReportNetError("picture response");
                return 2;
            }
            // Another answer than 200 (a redirect for no picture) is not decoded and no error.
            if (haveHead && head.status != 200) return 0;
            if (haveHead && head.contentLength > (long long)kFrameBodyCap) return 0;
        }
        // got counts the head as well: a 200-byte head with a length of 5000 ends the loop at
        // 5200. Without a length the body runs until the peer closes.
        if (haveHead && head.contentLength >= 0 && got - head.headBytes >= size_t(head.contentLength)) break;
    }
    x.Close();
    if (!haveHead) {
        ReportNetError("picture response");
        return 2;
    }
    const size_t body = got - head.headBytes;
    // Cut short, or beyond the cap: not decoded.
    if (head.contentLength >= 0 && body != size_t(head.contentLength)) return 0;
    if (body > kFrameBodyCap || body == 0) return 0;
    // The decoder reads from the start of the buffer, so the body moves over the head; the ranges
    // may overlap, which rules out memcpy.
    std::memmove(frameBuffer_.data(), frameBuffer_.data() + head.headBytes, body);
    frameLength_ = body;
    if (busy_.load()) return 0;
    return DrawFrame(s);
}

// Decodes the current frame and queues it for the GUI thread. Gives 0 when it is queued or
// dropped, 1 when the frame cannot be used, otherwise the decoder's error code.
int CLinkviewCtrl::DrawFrame(const Session& s) {
    const int c = frame_.camera;
    if (c < 0 || c >= kMaxCameras) return 1;
    std::string name, timeText;
    {
        // Copied under the lock, so the queued paint call carries its own text and does not depend
        // on later replies.
        std::lock_guard g(lock_);
        name = tables_.name[size_t(c)];
        timeText = tables_.timeText[size_t(c)];
    }
    QImage picture;
    bool bottomUp = false;
    if (!frame_.noPicture) {
        CCameraDecoder& d = decoders_[size_t(c)];
        const int w = frame_.width, h = frame_.height;
        const bool mp42 = frame_.fourcc == kFourCcMp42;
        if (!mp42 && frame_.fourcc != kFourCcMjpg) return 1;
        // Each camera keeps its decoder until the format or size changes. Reopening forgets the
        // held group, so MP42 frames are then refused until a key frame comes.
        if (!d.IsOpenFor(frame_.fourcc, w, h) &&
            !d.Open(frame_.fourcc, mp42 ? 0x32424752 /* 'RGB2' */ : 0x32595559 /* 'YUY2' */, w, h))
            return 1;
        if (mp42) {
            // Decoded straight into the picture: its rows stay bottom-up.
            QImage& rows = Rgb555RowsToFill(w, h);
            if (rows.isNull() || size_t(rows.sizeInBytes()) < d.RawSize()) return 1;
            const int r = d.Decode(frameBuffer_.data(), frameLength_, frame_.groupIndex, rows.bits());
            if (r != 0) return r;
            // Shares the pixels rather than copying them. While the queued call holds this
            // picture, Rgb555RowsToFill sees the sharing and allocates a new image instead of
            // overwriting it.
            picture = rows;
            bottomUp = true;
        } else {
            if (decodeBuffer_.size() < d.RawSize()) decodeBuffer_.resize(d.RawSize());
            const int r = d.Decode(frameBuffer_.data(), frameLength_, 0, decodeBuffer_.data());
            if (r != 0) return r;
            picture = PictureFromYuy2(decodeBuffer_.data(), w, h);
            if (picture.isNull()) return 1;
        }
    }
    // Tested after decoding, so a dropped picture has still passed through the decoder and later
    // MP42 frames of the group can build on it.
    if (!s.canvas || pendingPictures_.load() >= kMaxPendingPictures) return 0;
    // Raised before the call is queued, so the GUI thread's decrement cannot come first.
    pendingPictures_.fetch_add(1);
    const bool noPicture = frame_.noPicture;
    QMetaObject::invokeMethod(
        s.canvas,
        [this, c, picture, bottomUp, noPicture, name, timeText] {
            pendingPictures_.fetch_sub(1);
            PaintPicture(c, picture, bottomUp, noPicture, name, timeText);
        },
        Qt::QueuedConnection);
    return 0;
}

}  // namespace linkview
