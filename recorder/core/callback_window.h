#pragma once
// A hidden receiver that turns messages into calls on its owner object: the
// owner implements OnCallbackMessage and gets every message posted or sent
// to the window, on the thread the window lives in.

#include <QObject>

#include <cstdint>

class CCallbackWindow;

class CCallbackOwner {
public:
    virtual ~CCallbackOwner() = default;
    virtual intptr_t OnCallbackMessage(CCallbackWindow* window, unsigned message, uintptr_t wParam,
                                       intptr_t lParam) = 0;
};

class CCallbackWindow : public QObject {

public:
    static constexpr const char* kClassName = "InvisibleWindowClass";

    explicit CCallbackWindow(QObject* parent = nullptr);
    ~CCallbackWindow() override;

    // Binds the owner; true (already created: true as well, owner kept).
    bool Create(CCallbackOwner* owner);
    bool IsCreated() const { return created_; }
    // Drops the owner; later messages get the default answer 0.
    void Destroy();

    // Queued delivery; safe from any thread.
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam);
    // Immediate delivery on the window's thread (waits when called from
    // another thread); returns the owner's answer, 0 without an owner.
    intptr_t Send(unsigned message, uintptr_t wParam, intptr_t lParam);

protected:
    bool event(QEvent* e) override;

private:
    intptr_t dispatch(unsigned message, uintptr_t wParam, intptr_t lParam);

    CCallbackOwner* owner_ = nullptr;
    bool created_ = false;
};
