/*
 * Serves pictures and strings from a registered Qt resource bundle. Loading registers the file and
 * builds a lower-case index of its PNG files; lookups go through that index, and pictures are
 * decoded on first use and then kept in two caches, one as stored and one with black cleared. The
 * mutex covers the caches alone, so loading and unloading must not overlap with lookups on another
 * thread.
 */
#include "shared/skin/skin_library.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QResource>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters because tolower is undefined for negative char values, which bytes above
    // 127 can be.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::atomic<int> g_nextRoot{0};

}  // namespace

SkinLibrary::~SkinLibrary() { unload(); }

bool SkinLibrary::load(const std::string& path) {
    // Runs before the file is checked, so a failed load leaves the library empty rather than still
    // serving the former bundle.
    unload();
    const QString file = QString::fromStdString(path);
    if (!QFileInfo(file).isFile()) return false;
    // A root of our own per load: two libraries (or two loads of one file)
    // never see each other's names.
    const std::string root = "/kxskin" + std::to_string(g_nextRoot.fetch_add(1));
    if (!QResource::registerResource(file, QString::fromStdString(root))) return false;
    // Set only once registration has succeeded, since a non-empty root is what marks the library
    // as loaded and tells unload there is something to unregister.
    root_ = root;
    path_ = path;
    const QString dir = QStringLiteral(":") + QString::fromStdString(root_) + QStringLiteral("/bitmaps");
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) {
        const QString resource = it.next();
        const QString base = it.fileInfo().completeBaseName();
        if (it.fileInfo().suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) != 0) continue;
        // Names that differ only in case share one key, and the one iterated last wins.
        index_[lower(base.toStdString())] = Entry{resource, base.toStdString()};
    }
    return true;
}

void SkinLibrary::unload() {
    if (root_.empty()) return;
    {
        std::lock_guard lock(cacheLock_);
        cache_.clear();
        transparentCache_.clear();
    }
    index_.clear();
    // Needs the same file and root pair that load registered, so both members are cleared only
    // afterwards.
    QResource::unregisterResource(QString::fromStdString(path_), QString::fromStdString(root_));
    root_.clear();
    path_.clear();
}

const SkinLibrary::Entry* SkinLibrary::find(std::string_view name) const {
    const auto it = index_.find(lower(name));
    return it == index_.end() ? nullptr : &it->second;
}

bool SkinLibrary::contains(std::string_view name) const { return find(name) != nullptr; }

QImage SkinLibrary::bitmap(std::string_view name) const {
    const Entry* e = find(name);
    if (!e) return {};
    std::lock_guard lock(cacheLock_);
    auto it = cache_.find(e->name);
    if (it == cache_.end()) {
        QImage img(e->resource);
        if (!img.isNull() && img.format() != QImage::Format_RGB32)
            img = img.convertToFormat(QImage::Format_RGB32);
        // A picture that fails to decode is stored as a null image too, so it is not tried again
        // until the next load.
        it = cache_.emplace(e->name, std::move(img)).first;
    }
    return it->second;
}

QImage SkinLibrary::transparentBitmap(std::string_view name) const {
    const Entry* e = find(name);
    if (!e) return {};
    {
        std::lock_guard lock(cacheLock_);
        const auto it = transparentCache_.find(e->name);
        if (it != transparentCache_.end()) return it->second;
    }
    // The lock is released by now because bitmap takes the same non-recursive mutex and would
    // otherwise deadlock. If two threads convert the same picture, emplace keeps the first result
    // and both return it.
    QImage img = blackToTransparent(bitmap(name));
    std::lock_guard lock(cacheLock_);
    return transparentCache_.emplace(e->name, std::move(img)).first->second;
}

std::vector<std::string> SkinLibrary::bitmapNames() const {
    std::vector<std::string> names;
    names.reserve(index_.size());
    for (const auto& [key, e] : index_) names.push_back(e.name);
    return names;
}

QString SkinLibrary::string(int id) const {
    if (root_.empty()) return {};
    QFile f(QStringLiteral(":%1/strings/%2.txt").arg(QString::fromStdString(root_)).arg(id));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

QImage SkinLibrary::blackToTransparent(const QImage& image) {
    if (image.isNull()) return {};
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        // The test ignores the alpha byte: 0xFF000000 becomes 0, while 0xFF080808 stays as it is.
        for (int x = 0; x < out.width(); ++x) row[x] = (row[x] & 0xFFFFFF) == 0 ? 0u : (row[x] | 0xFF000000u);
    }
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::vector<QImage> SkinLibrary::splitIconStrip(const QImage& strip, int size) {
    std::vector<QImage> out;
    if (strip.isNull() || size <= 0) return out;
    // A remainder narrower than one icon is dropped: a 40-pixel strip at size 16 gives icons at 0
    // and 16.
    for (int x = 0; x + size <= strip.width(); x += size) {
        QImage icon = strip.copy(x, 0, size, std::min(size, strip.height())).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < icon.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(icon.scanLine(y));
            for (int i = 0; i < icon.width(); ++i)
                if ((row[i] & 0xFFFFFF) == 0xFF00FF) row[i] = 0;
        }
        out.push_back(icon);
    }
    return out;
}
