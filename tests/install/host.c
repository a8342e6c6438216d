/*
 * A host program of libzelkor, built against an installed tree only: it
 * reaches the library through <zelkor.h> and the installed shared object.
 * It installs its own dialog callback, reads a hardware identifier, lists the
 * PC/SC readers and probes each one, and probes a reader that does not exist
 * with the verbose flag on and off.
 */
#include <stdio.h>
#include <zelkor.h>

static int show_message(const char *text)
{
    return printf("message: %s", text);
}

static void probe_readers(void)
{
    zelkor_enum_handle readers = zelkor_enum_init();
    if (readers == NULL) {
        printf("PC/SC enumeration failed\n");
        return;
    }
    int count = zelkor_enum_count(readers);
    printf("%d PC/SC reader(s)\n", count);
    for (int i = 0; i < count; i++) {
        char name[256];
        char data[1024];
        char firmware[32] = "";
        if (!zelkor_enum_get_name(readers, i, name, sizeof name))
            break;
        printf("reader %d: %s\n", i, name);
        if (zelkor_enum_get_data_list(readers, name, data, sizeof data))
            printf("%s", data);
        int connected = zelkor_connect_reader(name);
        printf("connected: %d\n", connected);
        if (connected && zelkor_get_firmware(firmware, sizeof firmware))
            printf("firmware: %s, features: %08lX\n", firmware,
                   (unsigned long)zelkor_get_features());
        zelkor_disconnect();
    }
    zelkor_enum_cleanup(readers);
}

int main(void)
{
    const char *hardware_id = "USB\\VID_D2A5&PID_0142&REV_0100";
    printf("%s: VID %04X, PID %04X\n", hardware_id, (unsigned)zelkor_hardware_vid(hardware_id),
           (unsigned)zelkor_hardware_pid(hardware_id));

    zelkor_set_dialog_callback(show_message);
    zelkor_set_verbose(1);
    probe_readers();

    printf("probe, verbose: %d\n", zelkor_connect_reader("Absent Reader 00 00"));
    zelkor_set_verbose(0);
    printf("probe, quiet: %d\n", zelkor_check());
    char device[64] = "";
    printf("current reader: %d %s\n", zelkor_get_device(device, sizeof device), device);
    zelkor_disconnect();
    return 0;
}
