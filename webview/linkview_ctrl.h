#pragma once
// The Linkview control: a COM object with seven dispatch properties and a
// window that shows a recorder's cameras live over its web port.
//
// Threads: the GUI thread owns the window, the layout, the buttons and the
// camera map; one worker per control (started at each show, a second show
// stops the first) talks to the recorder and decodes pictures, and posts
// them to the GUI thread, which paints them into the tiles. The camera
// tables and the view list are shared under one lock; the connection state
// and the view-list busy flag are atomic; the worker waits on a condition
// variable while the busy flag is set.

#include <QImage>
#include <QPointer>
#include <QRect>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/property_bag.h"
#include "platform/threads/owned_thread.h"
#include "webview/camera_decoder.h"
#include "webview/linkview_iface.h"
#include "webview/properties.h"
#include "webview/tcp_exchange.h"
#include "webview/tile_paint.h"
#include "webview/tile_button.h"
#include "webview/tiles.h"
#include "webview/view.h"
#include "webview/wire.h"

class QPainter;
class QWidget;

namespace linkview {


// Connection states.
inline constexpr int kStateDisconnected = 0, kStateConnecting = 1, kStateConnected = 2;
inline constexpr int kErrorLimit = 1000;
// Commands of the toolbar.
inline constexpr int kCmdNextGroup = 117, kCmdCameraSetup = 118;
// How long a stop waits for the worker.
inline constexpr int kWorkerStopBoundMs = 5000;

// Message texts.
inline constexpr const char* kMsgPingFailed = "Failed to connect server!(ping)";
inline constexpr const char* kMsgConnectFailed = "Failed to connect server!";
inline constexpr const char* kMsgCameraStateError = "Get camera state error!Failed to connect server!";
inline constexpr const char* kMsgCameraNameError = "Get camera name error!Failed to connect server!";
inline constexpr const char* kMsgBitmapMissing = "Bitmap Resource no found!!\n";
inline constexpr const char* kTextConnecting = "Connecting...";
inline constexpr const char* kTextDisconnected = "Disconnecting!Try again...";
inline constexpr const char* kTextDownloading = "Downloading image...";
inline constexpr const char* kTextBadBrowser =
    "InValid IE Version!! \nPlease upgrade your Internet Explorer to Version 6.0 SP1 (6.0.28) or Above";

class CLinkviewCtrl final : public com::CUnknown,
                            public com::IDispatch,
                            public com::IPersistPropertyBag,
                            public ILinkviewWindow {
public:
    static com::CUnknown* CreateInstance(com::IUnknown* outer, com::HRESULT* hr);
    explicit CLinkviewCtrl(com::IUnknown* outer);
    ~CLinkviewCtrl() override;

    DECLARE_IUNKNOWN
    com::HRESULT NonDelegatingQueryInterface(com::REFIID iid, void** out) override;

    // IDispatch: ids 1-7 get and put; -552 (AboutBox) and others are not found.
    com::HRESULT GetIDsOfNames(const char* name, com::DISPID* id) override;
    com::HRESULT Invoke(com::DISPID id, uint16_t flags, const com::Variant* args, int argCount,
                        com::Variant* result) override;
    // IPersistPropertyBag
    com::HRESULT GetClassID(com::CLSID* clsid) override;
    com::HRESULT InitNew() override;
    com::HRESULT Load(com::IPropertyBag* bag) override;
    com::HRESULT Save(com::IPropertyBag* bag, int clearDirty, int saveAll) override;
    com::HRESULT IsDirty() override;
    // ILinkviewWindow
    QWidget* CreateControlWindow(QWidget* parent) override;
    com::HRESULT ShowControl(int show) override;
    com::HRESULT DestroyControlWindow() override;

    // Applies a bag in the property order; a missing name keeps its value.
    // All values are checked first: one bad value applies none.
    com::HRESULT DoPropExchange(com::IPropertyBag* bag);
    const LinkviewProperties& Properties() const { return props_; }

    // ---- window (GUI thread) ----
    void OnShowWindow(bool show);
    void OnDestroy();
    // True (hand cursor) over an enabled button's drawn pixels.
    bool OnSetCursor(QPoint p);
    void OnLButtonDown(QPoint p);
    void OnLButtonUp(QPoint p);
    void OnMouseMove(Qt::MouseButtons buttons, QPoint p);
    void OnCommand(int id);
    void OnLayoutCommand(int id);
    void OnNextGroup();
    void OnCameraSetup();
    // What the camera-map dialog's OK does.
    void ApplyCameraMap(const std::array<int, kMaxCameras>& map);
    void RebuildViewList();
    // Repaints the whole control surface (background, buttons, texts, placeholders).
    void OnDraw();
    void Invalidate();
    // The painted surface (what the window shows).
    const QImage& Surface() const { return surface_; }
    LinkviewCanvas* Canvas() const { return canvas_; }

    // ---- state for tests ----
    int ConnectionState() const { return connState_.load(); }
    int ErrorCount() const { return errorCount_.load(); }
    bool Busy() const { return busy_.load() != 0; }
    int TileCount() const { return tileCount_; }
    int FirstShown() const { return firstShown_; }
    const std::vector<QRect>& TileRects() const { return tileRects_; }
    std::array<int, kMaxCameras>& CameraMap() { return cameraMap_; }
    std::vector<uint16_t> ViewList() const;
    CameraTables Tables() const;
    CTileButton& Button(int i) { return buttons_[size_t(i)]; }
    int PicturesPainted() const { return picturesPainted_; }
    bool BrowserVersionFlag() const { return browserVersionFlag_.load(); }
    const std::string& HostName() const { return hostName_; }
    uint16_t ServerPort() const { return serverPort_; }
    int TimeoutMs() const { return timeoutMs_; }
    // Tests shorten the pause between probes.
    void SetProbePauseForTesting(int ms) { probePauseMs_ = ms; }
    bool WorkerRunning() const { return worker_.Running() && !worker_.Ended(); }

private:
    // What a worker run uses, fixed at its start.
    struct Session {
        std::string host;
        uint16_t port = 80;
        int timeoutMs = 60000;
        int quality = 40;
        LinkviewCanvas* canvas = nullptr;
        int probePauseMs = 1000;
    };

    // ---- worker ----
    void StartConnection();
    void StopWorker();
    void ConnectionThreadProc(std::stop_token stop, const Session& s);
    bool RunExchange(std::stop_token stop, const Session& s);
    // 0 = ok, 2 = failed: whether the address resolves.
    int OpenHttpSession(const Session& s);
    // One text command: its reply's letter, the expected letter when the
    // busy flag is set, 'X' on failure; sent = false when it could not be sent.
    char TextCommand(std::stop_token stop, const Session& s, const std::string& verb, const std::string& object,
                     char expected, bool* sent);
    char ReadCommandResponse(std::stop_token stop, const Session& s, CTcpExchange& x, char expected);
    char ParseCommandResponse(std::stop_token stop, const Session& s, const std::string& line);
    int DownloadFrame(std::stop_token stop, const Session& s);
    int DrawFrame(const Session& s);
    void ReportNetError(const char* step);
    void CloseHttpHandles(const Session& s);
    void OnConnected(const Session& s);
    bool WaitWhileBusy(std::stop_token stop);
    // Sleeps, waking early on a stop; false when stopped.
    bool Pause(std::stop_token stop, int ms);
    void PostMessageBox(const Session& s, const char* text);

    // ---- GUI ----
    void CreateToolbarButtons();
    // A bottom-up picture is the codec's 5-5-5 rows (CTilePainter::Paint).
    void PaintPicture(int camera, const QImage& picture, bool bottomUp, bool noPicture,
                      const std::string& name, const std::string& timeText);
    void DrawTileBitmap(QPainter& p, const QRect& r, int id);
    void SetBusy();

    LinkviewProperties props_;
    bool modified_ = false;

    // Applied at show (GUI thread).
    std::string hostName_ = "127.0.0.1";
    uint16_t serverPort_ = 0;
    int timeoutMs_ = 60000;
    int probePauseMs_ = 1000;

    // Shared with the worker.
    mutable std::mutex lock_;
    std::condition_variable_any busyCv_;
    CameraTables tables_;
    std::vector<uint16_t> viewList_;
    std::atomic<int> connState_{kStateConnecting};
    std::atomic<int> busy_{0};
    std::atomic<int> errorCount_{0};
    std::atomic<bool> browserVersionFlag_{false};
    std::atomic<bool> codecStarted_{false};
    std::atomic<int> pendingPictures_{0};

    // Worker only.
    FrameState frame_;
    std::vector<uint8_t> frameBuffer_;
    size_t frameLength_ = 0;
    std::array<CCameraDecoder, kMaxCameras> decoders_;
    std::vector<uint8_t> decodeBuffer_;  // MJPG's YUY2
    ServerAddress address_;

    // GUI only.
    QPointer<LinkviewCanvas> canvas_;
    QImage surface_;
    int tileCount_ = 0;
    int firstShown_ = 0;
    std::vector<QRect> tileRects_;
    std::vector<CTilePainter> tilePainters_ = TilePainters(kMaxCameras);  // by tile
    std::array<int, kMaxCameras> cameraMap_{};
    std::array<CTileButton, 9> buttons_;
    int picturesPainted_ = 0;

    platform::OwnedThread worker_;  // last: the worker uses the members above
};

}  // namespace linkview
