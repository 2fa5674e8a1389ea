#pragma once
// The network page (9): the address browsers are given, the event-log
// file, the cameras offered to the network, the web server, the
// remote-view server and a dynamic-DNS account. Update writes the settings
// store at once and rebuilds the web root's pages from "Webcam.bin"
// (web_pages.h); the servers take the values when they start again.
//
// The dynamic-DNS password is kept sealed (DNS_PASSWORD.md): the page
// never puts a stored password into its edit; an empty edit keeps the
// stored one, a typed one replaces it.

#include "recorder/setup/web_pages.h"
#include "recorder/ui/setup_page.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;

// The sealed form of the dynamic-DNS password in the settings store:
// "KXS1:" and the base64 of the sealed field. "" stays "".
inline constexpr const char* kDynDnsKeyFileName = "dyndns.key";
bool SealDynDnsPassword(const std::string& keyFile, const std::string& plain, std::string* stored);
// True when `stored` is empty or opens; false for a damaged value, another
// key or a value in clear (which is never used).
bool OpenDynDnsPassword(const std::string& keyFile, const std::string& stored, std::string* plain);

// The dotted IPv4 addresses of this host's name, in the resolver's order.
std::vector<std::string> HostAddresses();

class FNetworkSetting : public CSetupPage {
public:
    static constexpr int kPage = 9;
    static constexpr int kMaxWebRoot = 256;

    struct Options {
        int cameraCount = -1;        // -1: the recorder's cameras
        bool noRemoteView = false;   // product line without the remote-view server
        std::filesystem::path appDir;  // "": the program folder
        std::string keyFile;           // "": dyndns.key in the program folder
        std::vector<std::string> hostAddresses;  // filled from HostAddresses() when empty
        std::function<std::string(const std::string& start)> browseFolder;
        std::function<std::string(const std::string& start)> chooseLogFile;
    };

    explicit FNetworkSetting(Options options, QWidget* parent = nullptr);

    void OnSync(intptr_t arg) override;
    bool OnUpdate() override;
    void OnRestore() override;
    void OnDefault() override;

    // Loads from the settings store.
    void Load();
    // The first step of Update: false (with a message) for a refused value.
    bool Save();
    void OnCameraBox(int camera);
    void OnAllBox();
    void OnBrowseWebRoot();
    void OnBrowseLog();

    QComboBox* ServerCombo() const { return server_; }
    QCheckBox* CameraBox(int i) const { return cameras_[size_t(i)]; }
    QCheckBox* AllBox() const { return all_; }
    QLineEdit* Edit(int id) const;
    QCheckBox* Box(int id) const;

private:
    void Build();
    int CameraCount() const;

    Options options_;
    std::string storedPassword_;  // sealed form as stored
    QComboBox* server_ = nullptr;
    QLineEdit* log_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QLineEdit* quality_ = nullptr;
    std::vector<QCheckBox*> cameras_;
    QCheckBox* all_ = nullptr;
    QCheckBox* web_ = nullptr;
    QLineEdit* webPort_ = nullptr;
    QLineEdit* webRoot_ = nullptr;
    QCheckBox* security_ = nullptr;
    QCheckBox* remote_ = nullptr;
    QLineEdit* remotePort_ = nullptr;
    QLineEdit* domain_ = nullptr;
    QLineEdit* password_ = nullptr;
};
