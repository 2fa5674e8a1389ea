#pragma once
// A skin resource library: one of the binary resource bundles next to the
// program ("kxres1024.rcc", "Orbspres1024.rcc") holding the windows'
// bitmaps by name. Names are looked up without regard to letter case; pure
// black (0,0,0) in a bitmap is transparent.

#include <QImage>
#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class SkinLibrary {
public:
    SkinLibrary() = default;
    ~SkinLibrary();
    SkinLibrary(const SkinLibrary&) = delete;
    SkinLibrary& operator=(const SkinLibrary&) = delete;

    // Registers the bundle under a map root of its own; false when the file
    // is missing or not a resource bundle. A loaded library is unloaded first.
    bool load(const std::string& path);
    void unload();
    bool isLoaded() const { return !root_.empty(); }
    const std::string& path() const { return path_; }

    // The bitmap as stored (black kept), or a null image when the library is
    // not loaded or has no bitmap of that name.
    QImage bitmap(std::string_view name) const;
    // The same with black turned transparent, ready for QPainter.
    QImage transparentBitmap(std::string_view name) const;
    bool contains(std::string_view name) const;
    // Every bitmap name the library holds, as stored.
    std::vector<std::string> bitmapNames() const;
    // A string resource of the library (empty when missing).
    QString string(int id) const;

    // Pure black becomes fully transparent; every other pixel stays opaque.
    static QImage blackToTransparent(const QImage& image);
    // Icons of a strip of square images side by side; magenta is transparent.
    static std::vector<QImage> splitIconStrip(const QImage& strip, int size);

private:
    struct Entry {
        QString resource;  // resource path of the bitmap
        std::string name;  // as stored
    };
    const Entry* find(std::string_view name) const;

    std::string path_;
    std::string root_;                    // map root while registered
    std::map<std::string, Entry> index_;  // lower-case name -> entry
    // Decoded pictures, kept while the library is loaded: panels draw the
    // same bitmaps on every paint.
    mutable std::mutex cacheLock_;
    mutable std::map<std::string, QImage> cache_, transparentCache_;
};
