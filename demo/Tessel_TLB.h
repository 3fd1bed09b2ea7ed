#pragma once
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

struct IUnknown;

namespace vistafold::demo {

// A control call or property access that failed: the status it returned and the
// control's description of the error.
class EOleException : public std::runtime_error {
public:
    EOleException(const std::string& message, std::int32_t status) : std::runtime_error(message), status_(status) {}
    std::int32_t Status() const { return status_; }

private:
    std::int32_t status_;
};

// The gallery control as the host sees it: created in process by the class identifier
// of `Vistafold` (the registry says which library serves it), its stored state loaded,
// the methods called through the interface's table and the properties read and written
// through its dispatch interface. A failure status becomes EOleException.
class TVistafold {
public:
    // Creates the control and loads the form's stored state into it; throws
    // EOleException when the class is not registered or cannot be created.
    TVistafold();
    // Wraps a control that the host's container site has created and loaded already;
    // keeps its dispatch interface. Throws EOleException when it offers none.
    explicit TVistafold(IUnknown* control);
    ~TVistafold();
    TVistafold(const TVistafold&) = delete;
    TVistafold& operator=(const TVistafold&) = delete;

    bool Open();
    // Why the last Open connected no phone, as the control told it; empty when it did not.
    const std::string& OpenFailure() const { return open_failure_; }
    void Close();
    bool GetGalleryParameters();
    bool GetObjectParameters(std::int32_t object_code);
    bool GetFirst();
    bool GetNext();
    std::int32_t CreateFolder(std::int32_t folder_code, const std::u16string& folder_name);
    bool DeleteObject(std::int32_t object_code);
    bool UploadFile(std::int32_t folder_code, const std::u16string& file_path, const std::u16string& file_name);
    bool DownloadFile(std::int32_t file_code, const std::u16string& file_path);
    std::int32_t GetFreeMemory();

    std::int32_t ComNumber();
    void SetComNumber(std::int32_t value);
    std::int32_t ConnectionMode();
    void SetConnectionMode(std::int32_t value);
    std::int16_t Cursor();
    void SetCursor(std::int16_t value);
    std::int32_t State();
    // Asks the phone for its IMEI; empty without a phone.
    std::u16string IMEI();
    std::u16string ObjectName();
    std::int32_t ObjectSize();
    std::int32_t ObjectCode();
    void SetObjectCode(std::int32_t value);
    platform::DateTime ObjectDate();
    bool IsDir();
    bool Visible();
    void SetVisible(bool value);
    // The host component's enabled state, handed on to the control.
    bool Enabled();
    void SetEnabled(bool value);

    // IVistafold2. Each throws EOleException when the control offers no IVistafold2.
    void Cancel();
    std::u16string LastErrorText();
    std::u16string PortName();
    void SetPortName(const std::u16string& value);
    // The connected phone as the control knows it, without asking the phone: its model
    // ("6610", empty without a phone), and its battery and signal levels in percent, -1
    // while unknown.
    std::u16string Model();
    std::int32_t BatteryLevel();
    std::int32_t SignalLevel();
    // The running transfer's progress, from the control's progress events on the host's
    // thread (at most ten a second); set it before the transfer starts.
    std::function<void(std::int32_t bytes_done, std::int32_t bytes_total)> OnProgress;

    // How often the control has been asked for its IVistafold interface.
    int InterfaceQueries() const { return interface_queries_; }

    struct Com;  // the interface pointers, private to the wrapper

private:
    std::unique_ptr<Com> com_;
    int interface_queries_ = 0;
    std::string open_failure_;
};

// The control's stored state as the form keeps it: the control's own settings stream,
// which the control reads through its persistence interface when it is created.
std::string StoredControlState();

} // namespace vistafold::demo
