/*
 * Loads the built VST3 bundle's shared library the way a Linux host would, through ModuleEntry and
 * GetPluginFactory, and checks what its factory reports: vendor information, the class count, and
 * for each class its category, version, flags and class ID. LoadedModule ties the loaded library
 * to a scope, so each test loads and unloads it afresh. Defining INIT_CLASS_IID before including
 * funknown.cpp gives this test its own definitions of the interface IDs it queries.
 */
#define INIT_CLASS_IID
#include <pluginterfaces/base/funknown.cpp>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
/** The plug-in's module, loaded and entered the way a Linux VST3 host does it. */
class LoadedModule
{
public:
    LoadedModule()
    {
        // The bundle path is a compile-time macro; the binary sits in the x86_64 Linux folder
        // inside it.
        const std::string binary = std::string (RASPLET_BUNDLE_PATH) + "/Contents/x86_64-linux/Rasplet.so";
        // RTLD_NOW resolves every symbol at load, so an unresolved one makes dlopen fail here;
        // RTLD_LOCAL keeps the module's symbols out of the global namespace.
        handle = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        using EntryFunction = bool (*) (void*);
        auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
        // entered records whether ModuleEntry succeeded, and only then does the destructor call
        // ModuleExit.
        entered = entry != nullptr && entry (handle);

        using FactoryFunction = IPluginFactory* (*) ();
        // The factory is fetched even when entry failed; the tests assert each step on its own.
        if (auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
    }

    ~LoadedModule()
    {
        // Teardown runs in reverse. The factory is released while its code is still loaded,
        // ModuleExit balances a successful ModuleEntry, and dlclose comes last.
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
        {
            using ExitFunction = bool (*)();
            if (auto exitModule = reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit")); exitModule != nullptr && entered)
                exitModule();
            dlclose (handle);
        }
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

// A TUID holds 16 chars, and word picks a 4-byte slice; word 3, for example, is bytes 12 to 15.
std::string fourCharacters (const TUID cid, int word)
{
    return std::string (cid + word * 4, cid + word * 4 + 4);
}
} // namespace

TEST (Vst3Factory, ReportsTheVendorAndTwoClasses)
{
    LoadedModule module;
    // dlerror gives the loader's reason when the library did not open.
    ASSERT_NE (module.handle, nullptr) << dlerror();
    ASSERT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Quorvane");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_NE (info.flags & PFactoryInfo::kUnicode, 0);

    EXPECT_EQ (module.factory->countClasses(), 2);
}

TEST (Vst3Factory, ClassesAreTheComponentAndTheController)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    IPluginFactory2* factory2 = nullptr;
    // The extended factory interface supplies getClassInfo2; the reference the query adds is
    // released after the loop.
    ASSERT_EQ (module.factory->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), kResultOk);

    // Indexed by class: the audio component is expected first, the controller second.
    const char* expectedCategories[] = { kVstAudioEffectClass, "Component Controller Class" };

    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE (index);
        PClassInfo2 info {};
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);
        EXPECT_STREQ (info.name, "Rasplet");
        EXPECT_STREQ (info.vendor, "Quorvane");
        EXPECT_STREQ (info.version, "1.0.0");
        EXPECT_STREQ (info.category, expectedCategories[index]);
        EXPECT_STREQ (info.subCategories, "Fx|Distortion");
        EXPECT_STREQ (info.sdkVersion, kVstVersionString);
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (info.classFlags, 0u);

        // The last two words of each class ID are the manufacturer and plug-in codes, so hosts
        // keep recognising saved projects as long as the codes stay.
        EXPECT_EQ (fourCharacters (info.cid, 2), "Qorv");
        EXPECT_EQ (fourCharacters (info.cid, 3), "Rsp2");
    }

    // Checks the Vorbis stage against libvorbis driven directly. PlainVorbisStream feeds a
    // VorbisCore the same blocks the stage gets, and writeExpectedSegment places what it decodes
    // behind the latency zeros; the parameterised round trip then compares stage and prediction
    // sample by sample. The other tests pin down which setting changes the stage takes on the fly,
    // that a host rate the encoder refuses leaves audio untouched while latency is still reported,
    // and that reset starts the output over with the latency in silence.
    factory2->release();
}
