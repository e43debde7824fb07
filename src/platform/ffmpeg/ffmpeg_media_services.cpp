#include "platform/media_services.h"
#include "platform/platform_error.h"

// Placeholder until the FFmpeg reading and writing sides land.
namespace tavrino::platform {
namespace {

class PendingServices final : public MediaServices {
public:
    AssetRef openAsset(const std::string&) override { throw PlatformError("media reading is not built yet"); }
    std::unique_ptr<AssetWriter> makeWriter(const std::string&, FileType) override {
        throw PlatformError("media writing is not built yet");
    }
};

}  // namespace

MediaServices& systemMediaServices() {
    static PendingServices services;
    return services;
}

}  // namespace tavrino::platform
