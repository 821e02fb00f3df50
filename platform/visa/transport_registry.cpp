/*
 * Maps transport names to factories under a shared mutex. Registration takes the mutex
 * exclusively, while Parse and Open take it shared only to copy out the prefix list or a factory,
 * then parse or open with no lock held. The global instance registers the built-in transports
 * once, on first use. Private prefixes are stored upper-case, both as factory keys and in the list
 * handed to ParseResourceName.
 */
#include "platform/visa/transport_registry.h"

#include <algorithm>
#include <mutex>

namespace norvanesa::visa {

namespace {

// Maps only ASCII a-z; other bytes are kept as they are.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    return text;
}

// Turns known transport keys into the names shown in errors; an unknown key is shown as given.
std::string Describe(const std::string& transport) {
    if (transport == "hislip") {
        return "HiSLIP";
    }
    if (transport == "vxi11") {
        return "VXI-11";
    }
    if (transport == "usbtmc") {
        return "USBTMC";
    }
    if (transport == "usbraw") {
        return "USB RAW";
    }
    if (transport == "serial") {
        return "serial port";
    }
    return transport;
}

}  // namespace

TransportRegistry& TransportRegistry::Global() {
    static TransportRegistry registry;
    static std::once_flag once;
    // call_once runs the built-in registration exactly once, even when threads race on the first
    // call.
    std::call_once(once, [] { RegisterBuiltinTransports(registry); });
    return registry;
}

void TransportRegistry::Register(const std::string& name, TransportFactory factory) {
    std::unique_lock lock(mutex_);
    // Registering a name again replaces its earlier factory.
    factories_[name] = std::move(factory);
}

void TransportRegistry::RegisterPrivatePrefix(const std::string& prefix, TransportFactory factory) {
    std::string upper = Upper(prefix);
    std::unique_lock lock(mutex_);
    factories_[upper] = std::move(factory);
    // A repeated prefix replaces its factory but is not listed twice.
    if (std::find(privatePrefixes_.begin(), privatePrefixes_.end(), upper) ==
        privatePrefixes_.end()) {
        privatePrefixes_.push_back(upper);
    }
}

bool TransportRegistry::Has(const std::string& name) const {
    std::shared_lock lock(mutex_);
    return factories_.count(name) != 0;
}

Status TransportRegistry::Parse(std::string_view text, ResourceName& out) const {
    std::vector<std::string> prefixes;
    {
        std::shared_lock lock(mutex_);
        // A copy, so parsing runs without holding the lock.
        prefixes = privatePrefixes_;
    }
    return ParseResourceName(text, out, prefixes);
}

Status TransportRegistry::Open(const ResourceName& name, const OpenParameters& parameters,
                               std::unique_ptr<Transport>& out) const {
    std::string transport = name.TransportName();
    TransportFactory factory;
    {
        std::shared_lock lock(mutex_);
        auto it = factories_.find(transport);
        if (it != factories_.end()) {
            // Copied so the factory, which may take up to the open deadline, runs after the lock
            // is released and does not block registration.
            factory = it->second;
        }
    }
    if (!factory) {
        // For a name whose transport is "vxi11" with no factory, the message reads "no VXI-11
        // transport is available".
        return Status(kErrorResourceNotFound, "Cannot open " + name.Canonical() + ": no " +
                                                  Describe(transport) +
                                                  " transport is available in this I/O library.");
    }
    return factory(name, parameters, out);
}

}  // namespace norvanesa::visa
