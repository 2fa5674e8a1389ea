#pragma once
// The alarm rule's message file "MsgAlarm%d.txt" (layout in MAIL_FORMAT.md)
// and CAlarmMailMessage, the SMTP client filled from it.

#include "recorder/devices/smtp_mail.h"

#include <string>

// The six fields of a message file.
struct AlarmMailFields {
    std::string server{}, from{}, to{}, cc{}, subject{}, message{};
    friend bool operator==(const AlarmMailFields&, const AlarmMailFields&) = default;
};

inline constexpr size_t kMaxAlarmMailFileBytes = 256 * 1024;

// "MsgAlarm%d.txt" of a rule index in the program folder (the recorder's
// working folder where its files live).
std::string AlarmMailFilePath(int ruleIndex);

// Reads a message file: split at every "#", a later piece wins; CR, LF and
// NUL go from the single-line fields. 0 when read; -1 missing or unreadable,
// -2 larger than kMaxAlarmMailFileBytes (the fields stay empty then).
int ReadAlarmMailFile(const std::string& path, AlarmMailFields* fields);
// The same from the file's bytes.
AlarmMailFields ParseAlarmMailText(const std::string& text);
// Why the fields cannot be stored (a field the layout cannot carry), or
// empty when they can.
std::string AlarmMailFieldsFault(const AlarmMailFields& fields);
// The file's bytes for the fields; the message's line ends become CR LF.
std::string FormatAlarmMailText(const AlarmMailFields& fields);
// Replaces the file whole; false when the fields are refused or the write failed.
bool WriteAlarmMailFile(const std::string& path, const AlarmMailFields& fields);

class CAlarmMailMessage : public CSmtpMail {
public:
    // A missing or refused file leaves everything empty.
    explicit CAlarmMailMessage(const std::string& path);
    // The file's read status (ReadAlarmMailFile).
    int LoadStatus() const { return status_; }

private:
    int status_ = -1;
};
