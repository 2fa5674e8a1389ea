/*
 * Checks that the program file exists, then starts it detached through QProcess with its arguments
 * as a list, so blanks and quotes in them need no escaping.
 */
#include "platform/process/start_program.h"

#include <QProcess>
#include <QStringList>

#include <filesystem>

namespace platform {

bool startProgram(const std::string& program, const std::vector<std::string>& args, std::string* error) {
    std::error_code ec;
    // With the error_code overload a path that cannot be examined gives false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(program, ec)) {
        if (error) *error = program + " is missing";
        return false;
    }
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    if (!QProcess::startDetached(QString::fromStdString(program), list)) {
        if (error) *error = program + " does not start";
        return false;
    }
    return true;
}

}  // namespace platform
