#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace wrenlings {

// The two preferences the update controller keeps ("updatesAutomatic", "updatesCheckedAt"), read and
// written through whatever typed store the application has. Reads give absent for a missing key or a
// value of another type.
class UpdateDefaults {
  public:
    virtual ~UpdateDefaults() = default;
    virtual std::optional<bool> boolValue(std::string_view key) const = 0;
    virtual std::optional<double> numberValue(std::string_view key) const = 0;
    virtual void setBool(std::string_view key, bool value) = 0;
    virtual void setNumber(std::string_view key, double value) = 0;
};

// Over any store with `boolValue`, `numberValue` and `set(key, bool)` / `set(key, double)`, such as the
// application's user defaults file.
template <class Store> class UpdateDefaultsOver final : public UpdateDefaults {
  public:
    explicit UpdateDefaultsOver(std::shared_ptr<Store> store) : store_(std::move(store)) {}

    std::optional<bool> boolValue(std::string_view key) const override { return store_->boolValue(key); }
    std::optional<double> numberValue(std::string_view key) const override {
        return store_->numberValue(key);
    }
    void setBool(std::string_view key, bool value) override { store_->set(key, value); }
    void setNumber(std::string_view key, double value) override { store_->set(key, value); }

  private:
    std::shared_ptr<Store> store_;
};

} // namespace wrenlings
