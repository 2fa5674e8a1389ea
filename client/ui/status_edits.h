#pragma once
// The status dialogs' rules without widgets: one kind of list (alarm
// rules, relay outputs or sensor inputs) of every recorder of the user, as
// the control connections keep them from their list replies, the recorder
// shown, and the user's changes.
//
// The control connections' lists are never changed while a dialog is open:
// the user's toggles and durations are kept here, keyed by the entry's id,
// and read over the connection's current entries (a reply that comes
// meanwhile shows at the next repaint). Commit writes them into the lists
// and sends each recorder's whole list back; Discard forgets them, so a
// cancelled dialog leaves nothing for a later one to send. A Duration is a
// whole number of seconds from 0 to 65535; anything else is refused and
// the old value stays (never cut to 16 bits).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fl {

class CControlSocket;

enum class StatusKind { Sensors, Relays, Alarms };

// Columns of the item list by id.
inline constexpr int kStatusNameColumn = 0;
inline constexpr int kStatusStateColumn = 1;
inline constexpr int kStatusDurationColumn = 2;  // relays only

class StatusEdits {
public:
    enum class Edit { Accepted, Refused, NotEditable };

    StatusEdits(StatusKind kind, std::vector<std::unique_ptr<CControlSocket>>* controls);

    StatusKind Kind() const { return kind_; }
    // Sends the kind's list query to every recorder (0..count - 1) that has
    // a control connection.
    void RequestLists(size_t count);
    // Shows recorder `index` (-1: none); the rows are its entries now.
    void ShowRecorder(int index);
    int ShownRecorder() const { return shown_; }
    int RowCount() const { return rows_; }
    // Column 0 the name, 1 the image number ("0" on/enabled, "1" off), 2 the
    // relay's duration in decimal; "" for a row the recorder's current list
    // no longer has.
    std::string CellText(int row, int columnId) const;
    // Flips the state of a row's entry (alarms and relays); false when the
    // row is beyond the current list or the kind has nothing to change.
    bool Toggle(int row);
    // A Duration typed for a relay row.
    Edit SetDuration(int row, int columnId, const std::string& text);
    // The changes into the lists, then command 11 or 14 to every recorder
    // whose list is not empty. The number of recorders sent to.
    int Commit(size_t count);
    // Forgets every change.
    void Discard();
    bool HasChanges() const;

    // A Duration's text as seconds: digits only (blanks around allowed),
    // 0..65535; false for anything else.
    static bool ParseDuration(const std::string& text, uint16_t* seconds);

private:
    struct Lists {
        const std::vector<uint16_t>* ids = nullptr;
        const std::vector<uint16_t>* states = nullptr;
        const std::vector<std::string>* names = nullptr;
    };
    CControlSocket* Control(size_t index) const;
    Lists ListsOf(const CControlSocket& c) const;
    bool EntryAt(int row, uint16_t* id) const;
    uint16_t StateOf(int row) const;
    uint16_t DurationOf(int row) const;

    StatusKind kind_;
    std::vector<std::unique_ptr<CControlSocket>>* controls_;
    int shown_ = -1;
    int rows_ = 0;
    // Per recorder: entry id -> the state or duration the user chose.
    std::map<size_t, std::map<uint16_t, uint16_t>> states_, durations_;
};

}  // namespace fl
