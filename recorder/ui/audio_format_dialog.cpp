/*
 * Shows a modal choice from a list of format names and gives back the index of the chosen one. The
 * index refers to the order of the names passed in, since the box is filled in that order.
 */
#include "recorder/ui/audio_format_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

CAudioFormatDialog::CAudioFormatDialog(const std::vector<std::string>& names, int current, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Select Compression");
    auto* col = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* tag = new QComboBox(this);
    tag->addItem("PCM");
    form->addRow(new QLabel("Format:", this), tag);
    list_ = new QComboBox(this);
    list_->setObjectName("formats");
    for (const std::string& n : names) list_->addItem(QString::fromStdString(n));
    // An index out of range is ignored and the box stays on its first entry, or on none when the
    // list is empty.
    if (current >= 0 && current < list_->count()) list_->setCurrentIndex(current);
    form->addRow(new QLabel("Attributes:", this), list_);
    col->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    col->addWidget(buttons);
}

int CAudioFormatDialog::Chosen() const { return list_->currentIndex(); }

int RunAudioFormatDialog(QWidget* parent, const std::vector<std::string>& names, int current) {
    CAudioFormatDialog dlg(names, current, parent);
    // Accepting an empty list also gives -1, as the box then has no current index.
    return dlg.exec() == QDialog::Accepted ? dlg.Chosen() : -1;
}
