/*
 * Loads the control's bitmaps from the embedded Qt resource on first request and serves later
 * requests from a map that a mutex guards for all threads.
 */
#include "webview/bitmaps.h"

#include <QFile>
#include <QString>

#include <map>
#include <mutex>

// Q_INIT_RESOURCE must not be used inside a namespace, hence this helper at global scope.
static void InitLinkviewResource() { Q_INIT_RESOURCE(linkview); }

namespace linkview {

namespace {

constexpr int kIds[] = {202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217,
                        218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 236, 243, 244, 248};

}  // namespace

QImage LinkviewBitmap(int id) {
    static std::once_flag once;
    std::call_once(once, [] { InitLinkviewResource(); });
    static std::mutex lock;
    static std::map<int, QImage> cache;
    std::lock_guard g(lock);
    auto it = cache.find(id);
    if (it != cache.end()) return it->second;
    QImage img(QStringLiteral(":/linkview/%1.png").arg(id));
    if (!img.isNull()) img = img.convertToFormat(QImage::Format_RGB32);
    // A failed load is cached too, as a null image, so the file is not tried again.
    cache.emplace(id, img);
    return img;
}

const int* LinkviewBitmapIds(int* count) {
    *count = int(sizeof(kIds) / sizeof(kIds[0]));
    return kIds;
}

}  // namespace linkview
