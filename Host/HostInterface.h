/* The host's effect interface as this project uses it: command and error
 * codes, the records the host hands to an effect's entry point, the callbacks
 * inside them, the basic suite and the suites an effect can acquire through it.
 *
 * Plain C records with function pointers, so that the plug-in module and any
 * host (the test host in tools/host) share one binary layout. Nothing here
 * knows a particular effect. */
#ifndef ZO_HOST_INTERFACE_H
#define ZO_HOST_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- scalar types ------------------------------------------------------- */

typedef int32_t PF_Err;
typedef int32_t PF_Cmd;
typedef int32_t SPErr;

/* The host's reference to one effect instance; opaque to the effect. */
typedef struct PF_EffectInstance* PF_ProgPtr;

/* A block of host memory that the host may move while it is unlocked. */
typedef struct PF_HandleBlock* PF_Handle;

/* ---- command codes ------------------------------------------------------ */

enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SMART_PRE_RENDER = 23,
    PF_Cmd_SMART_RENDER = 24
};

/* ---- error codes -------------------------------------------------------- */

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_BAD_CALLBACK_PARAM = 516
};

/* ---- capability flags of PF_OutData ------------------------------------- */

#define PF_OutFlag_USE_OUTPUT_EXTENT 0x00000040u
#define PF_OutFlag_DISPLAY_ERROR_MESSAGE 0x00000100u
#define PF_OutFlag_DEEP_COLOR_AWARE 0x02000000u

#define PF_OutFlag2_SUPPORTS_SMART_RENDER 0x00000400u
#define PF_OutFlag2_FLOAT_COLOR_AWARE 0x00001000u

/* Version packing of PF_OutData.my_version: major from bit 19 up, minor in
 * bits 15-18, fix in bits 11-14, stage in bits 9-10, build in bits 0-8. */
#define PF_VERSION(major, minor, fix, stage, build)                                               \
    ((((uint32_t)(major)) << 19) | ((((uint32_t)(minor)) & 0xFu) << 15) |                         \
     ((((uint32_t)(fix)) & 0xFu) << 11) | ((((uint32_t)(stage)) & 0x3u) << 9) |                   \
     (((uint32_t)(build)) & 0x1FFu))

/* ---- rectangles --------------------------------------------------------- */

typedef struct PF_LRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PF_LRect;

/* ---- pixels and effect worlds ------------------------------------------- */

/* Channels of every pixel lie in the order alpha, red, green, blue. */
typedef struct PF_Pixel8 {
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} PF_Pixel8;

/* 16-bit channels run from 0 to 32768. */
typedef struct PF_Pixel16 {
    uint16_t alpha;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} PF_Pixel16;

typedef struct PF_PixelFloat {
    float alpha;
    float red;
    float green;
    float blue;
} PF_PixelFloat;

/* Pixel format codes reported by the world suite; the four bytes of a code,
 * lowest first, spell its name. */
typedef int32_t PF_PixelFormat;
#define PF_PixelFormat_ARGB8 ((PF_PixelFormat)0x62677261)   /* "argb", PF_Pixel8 */
#define PF_PixelFormat_ARGB16 ((PF_PixelFormat)0x36316561)  /* "ae16", PF_Pixel16 */
#define PF_PixelFormat_ARGB32F ((PF_PixelFormat)0x32336561) /* "ae32", PF_PixelFloat */
#define PF_PixelFormat_INVALID ((PF_PixelFormat)0x66646162) /* "badf" */

/* An image buffer owned by the host. Row y starts rowbytes * y bytes after
 * row 0; rowbytes is a whole number of pixels, at least a row's pixels when
 * there is more than one row, and may be negative (rows running upward in
 * memory). An effect reaches the pixels through the host's pixel access
 * callbacks, which give the address of pixel (0, 0); `data` is the host's own. */
typedef struct PF_EffectWorld {
    int32_t width;
    int32_t height;
    int32_t rowbytes;
    uint32_t world_flags;
    void* data;
    void* host_reserved;
} PF_EffectWorld;

typedef PF_EffectWorld PF_LayerDef;

/* ---- parameter definitions ---------------------------------------------- */

enum {
    PF_Param_LAYER = 0,
    PF_Param_CHECKBOX = 4,
    PF_Param_POPUP = 7,
    PF_Param_FLOAT_SLIDER = 10
};

/* Input layer (position 0 of the parameter array). */
typedef struct PF_LayerParamDef {
    PF_EffectWorld* world;
} PF_LayerParamDef;

typedef struct PF_PopupDef {
    int32_t value;        /* current choice, numbered from 1 */
    int16_t num_choices;
    int16_t dephault;
    const char* choices;  /* choice names separated by '|' */
} PF_PopupDef;

typedef struct PF_FloatSliderDef {
    double value;          /* current value */
    double phase;
    float valid_min;
    float valid_max;
    float slider_min;
    float slider_max;
    float dephault;
    int16_t precision;     /* decimal places shown */
    int16_t display_flags; /* 0: a plain number */
    uint32_t fs_flags;     /* slider flags */
    float curve_tolerance;
    uint32_t reserved;
} PF_FloatSliderDef;

typedef struct PF_CheckboxDef {
    int32_t value;
    int32_t dephault;
    const char* label;     /* text beside the box */
} PF_CheckboxDef;

typedef union PF_ParamDefUnion {
    PF_LayerParamDef layer;
    PF_PopupDef popup;
    PF_FloatSliderDef float_slider;
    PF_CheckboxDef checkbox;
} PF_ParamDefUnion;

#define PF_MAX_PARAM_NAME_LEN 31

typedef struct PF_ParamDef {
    union {
        int32_t id;
    } uu;
    int32_t param_type;
    char name[PF_MAX_PARAM_NAME_LEN + 1];
    uint32_t flags;
    uint32_t ui_flags;
    PF_ParamDefUnion u;
} PF_ParamDef;

typedef PF_ParamDef** PF_ParamList;

/* ---- the basic suite and the suites an effect acquires ------------------ */

/* AcquireSuite stores the suite's function table in *suite and returns 0, or
 * returns an error. Every successful acquisition is paired with one release. */
typedef struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

#define PF_ANSI_SUITE_NAME "PF ANSI Suite"
#define PF_ANSI_SUITE_VERSION1 1
#define PF_HANDLE_SUITE_NAME "PF Handle Suite"
#define PF_HANDLE_SUITE_VERSION2 2
#define PF_WORLD_SUITE_NAME "PF World Suite"
#define PF_WORLD_SUITE_VERSION2 2
#define PF_PIXEL_DATA_SUITE_NAME "PF Pixel Data Suite"
#define PF_PIXEL_DATA_SUITE_VERSION1 1

typedef struct PF_ANSISuite1 {
    int (*sprintf)(char* buffer, const char* format, ...);
} PF_ANSISuite1;

typedef struct PF_HandleSuite2 {
    /* A new unlocked handle of size bytes, or null. */
    PF_Handle (*host_new_handle)(uint64_t size);
    /* The handle's memory, or null when it cannot be locked. */
    void* (*host_lock_handle)(PF_Handle handle);
    void (*host_unlock_handle)(PF_Handle handle);
    /* Frees an unlocked handle. */
    void (*host_dispose_handle)(PF_Handle handle);
} PF_HandleSuite2;

typedef struct PF_WorldSuite2 {
    PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* format);
} PF_WorldSuite2;

typedef struct PF_PixelDataSuite1 {
    /* Stores the address of pixel (0, 0) of a 32-bit float world; pixels must be null. */
    PF_Err (*get_pixel_data_float)(PF_EffectWorld* world, void* pixels, PF_PixelFloat** data);
} PF_PixelDataSuite1;

/* ---- PF_InData and its callbacks ---------------------------------------- */

typedef struct PF_InteractCallbacks {
    /* Registers a parameter; index -1 appends it. */
    PF_Err (*add_param)(PF_ProgPtr effect_ref, int32_t index, PF_ParamDef* def);
    /* Fills def with the parameter at index as it stands at the given time. */
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, int32_t index, int32_t time, int32_t time_step,
                             uint32_t time_scale, PF_ParamDef* def);
} PF_InteractCallbacks;

typedef struct PF_ANSICallbacks {
    char* (*strcpy)(char* destination, const char* source);
    int (*sprintf)(char* buffer, const char* format, ...);
} PF_ANSICallbacks;

typedef struct PF_UtilCallbacks {
    PF_ANSICallbacks ansi;
    /* Store the address of pixel (0, 0) of an 8-bit or 16-bit world; pixels must be null. */
    PF_Err (*get_pixel_data8)(PF_EffectWorld* world, void* pixels, PF_Pixel8** data);
    PF_Err (*get_pixel_data16)(PF_EffectWorld* world, void* pixels, PF_Pixel16** data);
} PF_UtilCallbacks;

typedef struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    int32_t current_time;
    int32_t time_step;
    uint32_t time_scale;
    SPBasicSuite* pica_basicP;
} PF_InData;

/* ---- PF_OutData --------------------------------------------------------- */

#define PF_MAX_RETURN_MSG_LEN 256

typedef struct PF_OutData {
    uint32_t my_version;
    int32_t num_params;
    uint32_t out_flags;
    char return_msg[PF_MAX_RETURN_MSG_LEN];
    uint32_t out_flags2;
} PF_OutData;

/* ---- smart pre-render --------------------------------------------------- */

typedef struct PF_RenderRequest {
    PF_LRect rect;
    int32_t field;
    uint32_t channel_mask;
    uint8_t preserve_rgb_of_zero_alpha;
    uint8_t unused[3];
    int32_t reserved[4];
} PF_RenderRequest;

typedef struct PF_CheckoutResult {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
} PF_CheckoutResult;

/* Called by the host, with its basic suite, when it drops pre-render data that
 * an effect handed over; the effect frees what the data holds. */
typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data, const SPBasicSuite* basic_suite);

typedef struct PF_PreRenderInput {
    PF_RenderRequest output_request;
} PF_PreRenderInput;

typedef struct PF_PreRenderOutput {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    void* pre_render_data;
    PF_DeletePreRenderDataFunc delete_pre_render_data_func;
} PF_PreRenderOutput;

typedef struct PF_PreRenderCallbacks {
    PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, int32_t index, int32_t checkout_id,
                             const PF_RenderRequest* request, int32_t time, int32_t time_step,
                             uint32_t time_scale, PF_CheckoutResult* result);
} PF_PreRenderCallbacks;

typedef struct PF_PreRenderExtra {
    PF_PreRenderInput* input;
    PF_PreRenderOutput* output;
    PF_PreRenderCallbacks* cb;
} PF_PreRenderExtra;

/* ---- smart render ------------------------------------------------------- */

typedef struct PF_SmartRenderInput {
    /* What the pre-render of the same frame handed over. */
    void* pre_render_data;
} PF_SmartRenderInput;

typedef struct PF_SmartRenderCallbacks {
    PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, int32_t checkout_id, PF_EffectWorld** pixels);
    PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
    PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, int32_t checkout_id);
} PF_SmartRenderCallbacks;

typedef struct PF_SmartRenderExtra {
    PF_SmartRenderInput* input;
    PF_SmartRenderCallbacks* cb;
} PF_SmartRenderExtra;

/* ---- the entry point ---------------------------------------------------- */

/* extra is a PF_PreRenderExtra for PF_Cmd_SMART_PRE_RENDER, a
 * PF_SmartRenderExtra for PF_Cmd_SMART_RENDER, otherwise unused. */
typedef PF_Err (*PF_EntryPointFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamList params,
                                    PF_LayerDef* output, void* extra);

#define PF_ENTRY_POINT_NAME "EntryPointFunc"

/* ---- the static effect description -------------------------------------- */

/* A host reads a module's static description before it loads the code. The
 * description is a little-endian block: a 16-bit 1, a 32-bit 0, a 32-bit
 * property count, then the properties, each a vendor code, a property code,
 * a 32-bit id, a 32-bit data length and the data padded with zeros to a
 * multiple of 4 bytes. A Linux module carries it, byte for byte, as the
 * contents of the ELF section below; a Windows module as a resource. */
#define PF_STATIC_DESCRIPTION_SECTION ".pipl"
#define PF_STATIC_DESCRIPTION_RESOURCE_TYPE "PIPL"
#define PF_STATIC_DESCRIPTION_RESOURCE_ID 16000

#ifdef __cplusplus
}
#endif

#endif /* ZO_HOST_INTERFACE_H */
