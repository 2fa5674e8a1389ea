#pragma once
// "Select Compression": the sound input's PCM formats by name; the audio
// recorder takes only the chosen names (its recording format stays fixed).

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;

class CAudioFormatDialog : public QDialog {
public:
    CAudioFormatDialog(const std::vector<std::string>& names, int current, QWidget* parent = nullptr);
    int Chosen() const;

private:
    QComboBox* list_ = nullptr;
};

// Runs the dialog modally; the chosen index, or -1 on Cancel.
int RunAudioFormatDialog(QWidget* parent, const std::vector<std::string>& names, int current);
