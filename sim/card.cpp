/*
 * Builds simulated capture cards from an ini file and lines their chips up as PCI functions.
 * ParseCardFile turns the sections into card descriptions and checks them, LoadFile hands these to
 * AddCard, and each SimCard creates its chips with their own register window, interrupt line and
 * cameras. Model and variant decide the card type, chip count and ports per chip, both while
 * parsing and while building, so the two stages agree on the sizes. A file is checked as a whole
 * before any of its cards is added.
 */
#include "sim/card.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/appdir/app_dir.h"
#include "platform/ini/ini.h"
#include "platform/video/video_frames.h"

namespace sim {

// For models 21 and 28 the variant picks the type: variant 12 gives type 6, and an unlisted
// variant gives type 5. Types 4 to 7 are the four-chip ones, which is why the chip count is set
// after the switch. Fields not set here keep the defaults of ModelInfo.
ModelInfo ModelFromEeprom(int model, int variant) {
    ModelInfo m;
    switch (model) {
    case 2:
    case 3:
    case 26:
        m.cardType = 0;
        break;
    case 30:
        m.cardType = 1;
        break;
    case 4:
        m.cardType = 2;
        break;
    case 5:
        m.cardType = 3;
        break;
    case 18:
        m.cardType = 4;
        break;
    case 21:
    case 28:
        m.cardType = variant == 4 ? 4 : variant == 12 ? 6 : variant == 16 ? 7 : 5;
        break;
    case 29:
        m.cardType = 5;
        break;
    case 27:
        m.cardType = variant == 8 ? 8 : variant == 12 ? 9 : variant == 16 ? 10 : 0;
        m.portsPerChip = 16;
        break;
    default:
        m.cardType = 11;
        break;
    }
    if (m.cardType >= 4 && m.cardType <= 7) m.chips = 4;
    return m;
}

SimCard::SimCard(const CardDesc& desc, kernel::PhysicalMemory& memory, int firstIrq) : desc_(desc) {
    const ModelInfo mi = ModelFromEeprom(desc.model, desc.variant);
    // A chip count of 0 in the description means the model's own.
    const int chips = desc.chips ? desc.chips : mi.chips;
    // The EEPROM image: the rest persists, the identity comes from the file.
    bool loaded = false;
    if (!desc.eepromFile.empty()) {
        std::ifstream in(desc.eepromFile, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only an image of exactly 256 bytes is taken. A missing file or one of another size
        // leaves the EEPROM as constructed, with bytes 222 and 223 set below.
        if (bytes.size() == 256) {
            std::memcpy(eeprom_.Data(), bytes.data(), 256);
            loaded = true;
        }
    }
    if (!loaded) {
        eeprom_.SetByte(222, 0x58);
        eeprom_.SetByte(223, 0x4B);
    }
    // Written after the image is loaded, so the description's model and variant win over whatever
    // bytes 4 and 5 held in the file.
    eeprom_.SetByte(4, uint8_t(desc.model));
    eeprom_.SetByte(5, uint8_t(desc.variant));
    eeprom_.SetImageFile(desc.eepromFile);
    eeprom_.Save();
    lines_.sensors = desc.sensors & 0xF;
    for (int c = 0; c < chips; ++c) {
        Chip::Setup s;
        s.position = c;
        s.ports = mi.portsPerChip;
        s.fourChipCard = chips == 4;
        s.lines625 = desc.pal;
        // Each chip has a 0x1000-byte window behind the previous one: with a card base of
        // 0xE0000000, chip 2 sits at 0xE0002000.
        s.base = desc.base + uint32_t(c) * 0x1000;
        s.subsystemId = uint16_t(0x0100 + desc.model);
        s.irqLine = uint8_t(firstIrq + c);
        if (size_t(c) < desc.cameras.size()) s.cameras = desc.cameras[size_t(c)];
        // Fills missing ports with default cameras and drops surplus ones, so the list has one
        // entry per port.
        s.cameras.resize(size_t(s.ports));
        // Only the first chip reaches the card's EEPROM and sensor lines. It keeps pointers to
        // members of this object, so a SimCard must stay at its address while its chips live.
        if (c == 0) {
            s.eeprom = &eeprom_;
            s.lines = &lines_;
        }
        chips_.push_back(std::make_unique<Chip>(std::move(s), memory));
    }
}

// Inputs outside 0 to 3 are ignored and the other bits are kept: with sensors at 1, activating
// input 2 gives 5.
void SimCard::SetSensor(int input, bool active) {
    if (input < 0 || input > 3) return;
    uint8_t v = lines_.sensors.load();
    v = active ? uint8_t(v | 1u << input) : uint8_t(v & ~(1u << input));
    lines_.sensors = v;
}

// Interrupt lines start at 16 and run on across cards, one per chip: after a four-chip card, which
// uses 16 to 19, the next card starts at 20. The returned reference stays valid when more cards
// are added, since the vector holds pointers.
SimCard& SimBus::AddCard(const CardDesc& desc) {
    int irq = 16;
    for (auto& c : cards_) irq += c->Chips();
    cards_.push_back(std::make_unique<SimCard>(desc, memory_, irq));
    return *cards_.back();
}

// The pointers belong to the cards. The order is that of ChipsInOrder: cards as added, then chips
// by position.
std::vector<kernel::IPciFunction*> SimBus::Functions() {
    std::vector<kernel::IPciFunction*> out;
    for (Chip* c : ChipsInOrder()) out.push_back(c);
    return out;
}

std::vector<Chip*> SimBus::ChipsInOrder() {
    std::vector<Chip*> out;
    for (auto& card : cards_)
        for (int i = 0; i < card->Chips(); ++i) out.push_back(&card->ChipAt(i));
    return out;
}

namespace {

// Base 0 lets the prefix decide: "0x10" is 16 and "010" is octal 8. Trailing characters are
// refused, and an overflowing number is clamped by strtoll, so it fails the range check. On
// failure `out` is left as it was.
bool ParseNumber(const std::string& v, long long lo, long long hi, long long& out) {
    if (v.empty()) return false;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 0);
    if (!end || *end || n < lo || n > hi) return false;
    out = n;
    return true;
}

}  // namespace

// Cards are collected in a local list and moved to `out` at the very end, so a failure leaves the
// caller's list untouched.
bool ParseCardFile(const std::filesystem::path& file, std::vector<CardDesc>& out, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = file.string() + ": " + what;
        return false;
    };
    platform::ini::IniFile ini;
    if (!ini.load(file)) return fail("cannot be read");
    std::vector<CardDesc> cards;
    std::map<std::string, std::shared_ptr<const platform::VideoFrames>> videos;
    const std::vector<std::string> sections = ini.sections();
    for (size_t n = 0;; ++n) {
        const std::string name = "card" + std::to_string(n);
        bool found = false;
        for (auto& s : sections) found |= platform::equalNoCase(s, name);
        // Sections are looked up as card0, card1 and so on, ignoring case, and the first missing
        // number ends the search: with card0 and card2, only card0 is read.
        if (!found) break;
        CardDesc desc;
        // Default windows are 0x10000 apart, so card1 starts at 0xE0010000; four chips need only
        // 0x4000 of that.
        desc.base = 0xE0000000u + uint32_t(n) * 0x10000u;
        auto bad = [&](const std::string& key, const std::string& v) {
            return fail("[" + name + "] " + key + "=" + v + " is not usable");
        };
        long long num = 0;
        auto get = [&](const char* key) { return ini.value(name, key); };
        if (auto v = get("model")) {
            if (!ParseNumber(*v, 0, 255, num)) return bad("model", *v);
            desc.model = int(num);
        }
        if (auto v = get("variant")) {
            if (!ParseNumber(*v, 0, 255, num)) return bad("variant", *v);
            desc.variant = int(num);
        }
        const ModelInfo mi = ModelFromEeprom(desc.model, desc.variant);
        desc.chips = mi.chips;
        if (auto v = get("chips")) {
            if (!ParseNumber(*v, 1, 4, num) || (num != 1 && num != 4)) return bad("chips", *v);
            desc.chips = int(num);
        }
        if (auto v = get("base")) {
            // The chip count has to be settled before this. All windows must end within 4 GB: four
            // chips fit at 0xFFFFC000 but not at 0xFFFFD000.
            if (!ParseNumber(*v, 0x1000, 0xFFFFFFFFLL, num) || num % 0x1000 ||
                num + desc.chips * 0x1000LL > 0x100000000LL)
                return bad("base", *v);
            desc.base = uint32_t(num);
        }
        if (auto v = get("standard")) {
            if (platform::equalNoCase(*v, "pal")) desc.pal = true;
            else if (!platform::equalNoCase(*v, "ntsc")) return bad("standard", *v);
        }
        if (auto v = get("sensors")) {
            if (!ParseNumber(*v, 0, 15, num)) return bad("sensors", *v);
            desc.sensors = uint8_t(num);
        }
        std::string eeprom = name + ".eeprom";
        if (auto v = get("eeprom")) {
            // Only a plain file name is accepted, so the image stays in the card file's folder.
            if (v->empty() || v->find('/') != std::string::npos || *v == "." || *v == "..") return bad("eeprom", *v);
            eeprom = *v;
        }
        desc.eepromFile = file.parent_path() / eeprom;
        // Sized before the port keys are read; the range checks on chip and port below match these
        // sizes, which keeps the indexing within bounds.
        desc.cameras.assign(size_t(desc.chips), std::vector<PortCamera>(size_t(mi.portsPerChip)));
        for (const std::string& key : ini.keys(name)) {
            const std::string k = platform::foldCase(key);
            if (k == "model" || k == "variant" || k == "chips" || k == "base" || k == "standard" || k == "sensors" ||
                k == "eeprom")
                continue;
            // Without a "chipN." prefix a key means chip 0. "chip2.port5" gives chip 2 and leaves
            // "port5", whose number follows the 4 letters of "port" (6 for "settle"). Any other
            // key is an error, so a misspelling does not go unnoticed.
            int chip = 0, port = -1;
            std::string rest = k;
            if (rest.rfind("chip", 0) == 0) {
                const size_t dot = rest.find('.');
                if (dot == std::string::npos || !ParseNumber(rest.substr(4, dot - 4), 0, desc.chips - 1, num))
                    return fail("[" + name + "] unknown key " + key);
                chip = int(num);
                rest = rest.substr(dot + 1);
            }
            const bool isPort = rest.rfind("port", 0) == 0, isSettle = rest.rfind("settle", 0) == 0;
            if (!isPort && !isSettle) return fail("[" + name + "] unknown key " + key);
            if (!ParseNumber(rest.substr(isPort ? 4 : 6), 0, mi.portsPerChip - 1, num))
                return fail("[" + name + "] " + key + ": no such port");
            port = int(num);
            PortCamera& cam = desc.cameras[size_t(chip)][size_t(port)];
            const std::string v = *ini.value(name, key);
            if (isSettle) {
                if (!ParseNumber(v, 0, 3, num)) return bad(key, v);
                cam.settle = int(num);
                continue;
            }
            if (platform::equalNoCase(v, "pattern")) {
                cam.source.kind = CameraKind::Pattern;
            } else if (platform::equalNoCase(v, "none")) {
                cam.source.kind = CameraKind::None;
            } else if (v.rfind("video:", 0) == 0) {
                std::string path = v.substr(6);
                int start = 0;
                if (const size_t at = path.rfind('@'); at != std::string::npos) {
                    if (!ParseNumber(path.substr(at + 1), 0, 1 << 20, num)) return bad(key, v);
                    start = int(num);
                    path = path.substr(0, at);
                }
                if (path.empty()) return bad(key, v);
                const std::filesystem::path full = platform::resolveNoCase(file.parent_path() / path);
                // Each resolved path is loaded once, and ports and cards that name the same video
                // share its frames.
                auto& frames = videos[full.string()];
                if (!frames) {
                    std::string why;
                    auto f = std::make_shared<platform::VideoFrames>(platform::LoadVideoFrames(full.string(), 240, &why));
                    if (f->count == 0) return fail("[" + name + "] " + key + ": " + why);
                    frames = f;
                }
                cam.source.kind = CameraKind::Video;
                cam.source.frames = frames;
                cam.source.start = start;
            } else {
                return bad(key, v);
            }
        }
        // Windows of different cards must not overlap.
        for (const CardDesc& other : cards) {
            // The ends are exclusive, so a window may begin exactly where another stops. 64 bits
            // are needed because a window at the top ends at 0x100000000.
            const uint64_t a0 = desc.base, a1 = a0 + uint64_t(desc.chips) * 0x1000;
            const uint64_t b0 = other.base, b1 = b0 + uint64_t(other.chips) * 0x1000;
            if (a0 < b1 && b0 < a1) return fail("[" + name + "] base overlaps another card");
        }
        cards.push_back(std::move(desc));
    }
    if (cards.empty()) return fail("no [card0] section");
    out = std::move(cards);
    return true;
}

// Parsing finishes before the first AddCard, so a bad file adds no cards. Good ones are appended
// to those already on the bus.
bool SimBus::LoadFile(const std::filesystem::path& file, std::string* error) {
    std::vector<CardDesc> descs;
    if (!ParseCardFile(file, descs, error)) return false;
    for (const CardDesc& s : descs) AddCard(s);
    return true;
}

// A non-empty KX_SIM_CARDS replaces the default path and is used as it stands; an empty one counts
// as unset.
bool SimBus::LoadDefault(std::string* error) {
    const char* env = std::getenv("KX_SIM_CARDS");
    const std::filesystem::path file =
        env && *env ? std::filesystem::path(env) : platform::resolveNoCase(platform::appDirPath() / "simcards.ini");
    return LoadFile(file, error);
}

}  // namespace sim
