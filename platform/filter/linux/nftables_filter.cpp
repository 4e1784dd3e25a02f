// Each Apply makes its own libnftables context, runs the ruleset on it as one batch and keeps the
// context for the Session's life: the owner table belongs to the context's netlink socket, so
// nothing else may ever run on that context (a command that reopened the socket would drop the
// table), and freeing it is what removes the rules.

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/filter/filter.h"

namespace ostrevane::platform::filter {

namespace {

// libnftables opens its netlink socket without close-on-exec; a child that inherited it would
// keep the table alive after we closed the session. Mark every netfilter netlink socket of the
// process: none of ours is ever meant to be inherited.
void MarkNetfilterSocketsCloseOnExec() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    int domain = 0, protocol = 0;
    socklen_t len = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_NETLINK) continue;
    len = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != NETLINK_NETFILTER) continue;
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

// The first line of nftables' report, without its "Error: " prefix.
std::string FirstErrorLine(const char* buffer) {
  std::string text = buffer ? buffer : "";
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  if (text.starts_with("Error: ")) text.erase(0, 7);
  return text.empty() ? "rejected" : text;
}

class NftablesSession final : public Session {
 public:
  explicit NftablesSession(nft_ctx* ctx) : ctx_(ctx) {}
  ~NftablesSession() override { nft_ctx_free(ctx_); }

 private:
  nft_ctx* ctx_;
};

class NftablesFilter final : public Filter {
 public:
  Result<std::unique_ptr<Session>> Apply(std::string_view ruleset) override {
    nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!ctx) return FailErrno("cannot open nftables", errno ? errno : ENOMEM);
    MarkNetfilterSocketsCloseOnExec();
    nft_ctx_buffer_output(ctx);
    nft_ctx_buffer_error(ctx);
    std::string text(ruleset);
    // nftables' errno is stale after a parse error, so its report is the only cause we keep.
    if (nft_run_cmd_from_buffer(ctx, text.c_str()) != 0) {
      Error error("nftables batch failed: " + FirstErrorLine(nft_ctx_get_error_buffer(ctx)));
      nft_ctx_free(ctx);
      return Fail(std::move(error));
    }
    return std::make_unique<NftablesSession>(ctx);
  }
};

}  // namespace

std::unique_ptr<Filter> NewNftablesFilter() { return std::make_unique<NftablesFilter>(); }

}  // namespace ostrevane::platform::filter
