// The library's instantiations of each domain's behaviour and value base, which the domain headers declare extern,
// and each domain's erasure: hosts use these instead of making copies of their own.
#include <tav/nvidia/cudaerrordomain>
#include <tav/nvidia/dlerrordomain>
#include <tav/nvidia/nvcodecheadererrordomain>
#include <tav/nvidia/nvencerrordomain>
#include <tav/nvidia/nvfbcerrordomain>

// Explicit instantiation definitions: each line makes this library emit every member of one
// specialisation, so translation units that see the headers' extern declarations use these
// definitions rather than instantiating the templates themselves.
TAV_BEGIN_NAMESPACE(base::system_error2_detail)

template class error_domain<nvidia::detail::dl_error_domain>;
template class error_domain<nvidia::detail::cuda_error_domain>;
template class error_domain<nvidia::detail::nvcodecheader_error_domain>;
template class error_domain<nvidia::detail::nvenc_error_domain>;
template class error_domain<nvidia::detail::nvfbc_error_domain>;

// The value bases, one per domain, in the same order as the behaviours above.
template class base_value_type<nvidia::detail::dl_error_domain::value_type>;
template class base_value_type<nvidia::detail::cuda_error_domain::value_type>;
template class base_value_type<nvidia::detail::nvcodecheader_error_domain::value_type>;
template class base_value_type<nvidia::detail::nvenc_error_domain::value_type>;
template class base_value_type<nvidia::detail::nvfbc_error_domain::value_type>;

TAV_END_NAMESPACE(base::system_error2_detail)

namespace {

// Moves a typed code to the heap behind the indirecting domain.
template <class Domain>
tav::base::system_error2_detail::erased_code<Domain> erase(system_error2::status_code<Domain>&& code)
{
#ifdef TAV_BASE_NESTED_STATUS_CODE
    // Chosen at build time by TAV_BASE_NESTED_STATUS_CODE; either way the typed code is moved
    // from, so the caller's code must not be used afterwards.
    return system_error2::make_nested_status_code(std::move(code));
#else
    return system_error2::make_status_code_ptr(std::move(code));
#endif
}

}  // namespace

// Each expansion defines, at global scope, a make_status_code that takes one domain's typed code
// by value and hands it to erase, so the argument is moved or copied into the parameter first.
#define TAV_NVIDIA_DEFINE_MAKE_STATUS_CODE(domain)                                                              \
    tav::base::system_error2_detail::erased_code<tav::nvidia::detail::domain> make_status_code(                 \
        system_error2::status_code<tav::nvidia::detail::domain> code)                                           \
    {                                                                                                           \
        return erase(std::move(code));                                                                          \
    }
// One expansion for each of the five domains instantiated above; the macro is undefined right
// after.
TAV_NVIDIA_DEFINE_MAKE_STATUS_CODE(dl_error_domain)
TAV_NVIDIA_DEFINE_MAKE_STATUS_CODE(cuda_error_domain)
TAV_NVIDIA_DEFINE_MAKE_STATUS_CODE(nvcodecheader_error_domain)
TAV_NVIDIA_DEFINE_MAKE_STATUS_CODE(nvenc_error_domain)
TAV_NVIDIA_DEFINE_MAKE_STATUS_CODE(nvfbc_error_domain)
#undef TAV_NVIDIA_DEFINE_MAKE_STATUS_CODE
