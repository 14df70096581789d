// The exported abstract classes of the scanner: their constructors, copies
// and the receiver's default callbacks, which ignore the event. The native
// binding library derives from them.
#include "VslSdkCommon/scanner.h"

namespace VantorSolvane::Scanner {

// Because the default is given here and not at the declaration, this constructor counts as
// user-provided: even `T()` does not zero the members first.
ScannedDataReceiver::ScannedDataReceiver() = default;
ScannedDataReceiver::ScannedDataReceiver(const ScannedDataReceiver &) = default;
ScannedDataReceiver &ScannedDataReceiver::operator=(const ScannedDataReceiver &) = default;
ScannedDataReceiver::~ScannedDataReceiver() = default;
// These empty bodies let a derived receiver override just the events it wants; an event it leaves
// out is dropped without an error.
void ScannedDataReceiver::DoubleClickEventCallback(const std::u16string &) {}
void ScannedDataReceiver::ScanFailedEventCallback(const ScanFailedError &) {}
void ScannedDataReceiver::SingleClickEventCallback() {}
void ScannedDataReceiver::TriggerEventCallback(const TriggerState &) {}

// Starts null so that an event not yet given a source can be told from one that has it.
ImageCaptureEvent::ImageCaptureEvent() : source_(nullptr) {}
// Copies member by member: the copy's source_ equals the original's, and the source itself is not
// cloned.
ImageCaptureEvent::ImageCaptureEvent(const ImageCaptureEvent &) = default;
ImageCaptureEvent &ImageCaptureEvent::operator=(const ImageCaptureEvent &) = default;
ImageCaptureEvent::~ImageCaptureEvent() = default;

// Without this initialiser a plain number would start indeterminate, and copying the event would
// spread that.
ImageCaptureTriggerEvent::ImageCaptureTriggerEvent() : value_(0) {}
ImageCaptureTriggerEvent::ImageCaptureTriggerEvent(const ImageCaptureTriggerEvent &) = default;
ImageCaptureTriggerEvent &ImageCaptureTriggerEvent::operator=(const ImageCaptureTriggerEvent &) = default;
ImageCaptureTriggerEvent::~ImageCaptureTriggerEvent() = default;

// Nothing is initialised here, so a plain number or pointer added to the class needs its own
// initialiser.
ImageCaptureSavedEvent::ImageCaptureSavedEvent() = default;
ImageCaptureSavedEvent::ImageCaptureSavedEvent(const ImageCaptureSavedEvent &) = default;
ImageCaptureSavedEvent &ImageCaptureSavedEvent::operator=(const ImageCaptureSavedEvent &) = default;
ImageCaptureSavedEvent::~ImageCaptureSavedEvent() = default;

ImageCaptureListener::ImageCaptureListener() = default;
ImageCaptureListener::ImageCaptureListener(const ImageCaptureListener &) = default;
ImageCaptureListener &ImageCaptureListener::operator=(const ImageCaptureListener &) = default;
ImageCaptureListener::~ImageCaptureListener() = default;

ImageCaptureDevice::ImageCaptureDevice() = default;
ImageCaptureDevice::ImageCaptureDevice(const ImageCaptureDevice &) = default;
// Assigns the members of this class alone; a derived device's own state is left to its own
// operator.
ImageCaptureDevice &ImageCaptureDevice::operator=(const ImageCaptureDevice &) = default;
ImageCaptureDevice::~ImageCaptureDevice() = default;

}  // namespace VantorSolvane::Scanner
