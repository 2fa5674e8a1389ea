/*
 * Converts an alarm mail between its fields and the "#"-separated text of its file. Reading goes
 * through ReadAlarmMailFile to the parser; writing first asks AlarmMailFieldsFault, then formats
 * and replaces the file. Parser and formatter must agree on labels, separators and the line break
 * after "Content:", or a stored message would not read back the same. CAlarmMailMessage loads its
 * mail from such a file while it is built.
 */
#include "recorder/devices/alarm_mail_message.h"

#include "platform/appdir/app_dir.h"
#include "platform/files/replace_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

std::string AlarmMailFilePath(int ruleIndex) {
    char name[32];
    std::snprintf(name, sizeof name, "MsgAlarm%d.txt", ruleIndex);
    return (std::filesystem::path(platform::appDir()) / name).string();
}

AlarmMailFields ParseAlarmMailText(const std::string& text) {
    AlarmMailFields f;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('#', start);
        // The last piece needs no "#": it ends with the text, and start then lies past the size,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = piece.find(':');
        if (colon == std::string::npos) continue;
        const std::string value = WithoutLineBreaks(piece.substr(colon + 1));
        // The same tests in the same order on every piece: a later piece wins.
        if (piece.find("SMTP:") != std::string::npos) f.server = value;
        if (piece.find("From:") != std::string::npos) f.from = value;
        if (piece.find("To:") != std::string::npos) f.to = value;
        if (piece.find("Cc:") != std::string::npos) f.cc = value;
        if (piece.find("Subject:") != std::string::npos) f.subject = value;
        // The message keeps its line breaks, so it is cut from the raw piece. Adding 3 steps over
        // the colon and the CR LF after it: in "Content:\r\nHi" the colon is at 7 and the message
        // starts at 10.
        if (piece.find("Content:") != std::string::npos)
            f.message = colon + 3 <= piece.size() ? piece.substr(colon + 3) : std::string();
    }
    return f;
}

int ReadAlarmMailFile(const std::string& path, AlarmMailFields* fields) {
    *fields = {};
    std::error_code ec;
    // The size is asked first, so a file over the limit is turned down before its bytes are
    // loaded.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return -1;
    if (size > kMaxAlarmMailFileBytes) return -2;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return -1;
    *fields = ParseAlarmMailText(text);
    return 0;
}

std::string AlarmMailFieldsFault(const AlarmMailFields& f) {
    const std::pair<const char*, const std::string*> single[] = {
        {"SMTP server", &f.server}, {"From", &f.from}, {"To", &f.to}, {"Cc", &f.cc}, {"Subject", &f.subject}};
    for (const auto& [name, value] : single) {
        // The length 3 is needed because a string built from the bare literal would end before the
        // NUL.
        if (value->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return std::string(name) + ": a line break cannot be stored";
        if (value->find('#') != std::string::npos) return std::string(name) + ": \"#\" cannot be stored";
    }
    if (f.message.find('#') != std::string::npos) return "Alarm Message: \"#\" cannot be stored";
    if (f.message.find('\0') != std::string::npos) return "Alarm Message: a NUL cannot be stored";
    // The formatted size counts, not the field lengths: labels are added and a lone LF grows to
    // two bytes.
    if (FormatAlarmMailText(f).size() > kMaxAlarmMailFileBytes) return "Alarm Message: too long";
    return {};
}

std::string FormatAlarmMailText(const AlarmMailFields& f) {
    std::string message;
    for (size_t i = 0; i < f.message.size(); ++i) {
        const char c = f.message[i];
        if (c == '\r' || c == '\n') {
            // Skips the LF of a CR LF pair, so "a\r\nb", "a\nb" and "a\rb" all become "a\r\nb".
            if (c == '\r' && i + 1 < f.message.size() && f.message[i + 1] == '\n') ++i;
            message += "\r\n";
        } else {
            message += c;
        }
    }
    return "SMTP:" + f.server + "#\r\nFrom:" + f.from + "#\r\nTo:" + f.to + "#\r\nCc:" + f.cc + "#\r\nSubject:" +
           f.subject + "#\r\nContent:\r\n" + message + "#";
}

bool WriteAlarmMailFile(const std::string& path, const AlarmMailFields& fields) {
    // Refused fields return before the existing file is touched.
    if (!AlarmMailFieldsFault(fields).empty()) return false;
    return platform::replaceFile(path, FormatAlarmMailText(fields));
}

CAlarmMailMessage::CAlarmMailMessage(const std::string& path) {
    AlarmMailFields f;
    status_ = ReadAlarmMailFile(path, &f);
    if (status_ != 0) return;
    server_ = f.server;
    from_ = f.from;
    AddTo(f.to);
    AddCc(f.cc);
    subject_ = f.subject;
    message_ = f.message;
}
