// pcsc-lite reader driver (IFD handler, API 3.0) of the simulated reader.
// pcscd loads it from a reader.conf entry whose DEVICENAME is a scenario
// file; several entries may share the driver, one context per Lun.
#include "sim.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// The header declares the entry points without C linkage.
extern "C" {
#include <ifdhandler.h>
}

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Matches the simultaneous-access count of 16 that the attributes report.
enum { MAX_READERS = 16 };

// One slot per Lun that pcscd opened; used marks a live slot, so closing only clears it and the
// next open may take the slot again.
struct ReaderContext {
    int used;
    DWORD lun;
    long commands;  // control commands received since the channel was opened
    SimScenario scenario;
};

// pcscd calls from its event threads and its client threads.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
ReaderContext g_readers[MAX_READERS];
// Register, LED and buzzer state is not kept in memory between commands: IFDHControl reloads it
// from the scenario's state file each time and writes it back only when a command changed it, so
// one SimState serves every reader and the state outlives the process.
SimState g_state;  // loaded for each command, only under g_lock

ReaderContext *find_reader(DWORD lun)
{
    for (ReaderContext &reader : g_readers) {
        if (reader.used && reader.lun == lun)
            return &reader;
    }
    return nullptr;
}

RESPONSECODE open_reader(DWORD lun, const char *scenario_path)
{
    pthread_mutex_lock(&g_lock);
    // Opening a Lun that is already open reloads its scenario in place; otherwise the first free
    // slot is taken. With all 16 slots in use, the open fails with a communication error.
    ReaderContext *reader = find_reader(lun);
    if (reader == nullptr) {
        for (ReaderContext &candidate : g_readers) {
            if (!candidate.used) {
                reader = &candidate;
                break;
            }
        }
    }
    RESPONSECODE result = IFD_COMMUNICATION_ERROR;
    if (reader != nullptr) {
        int loaded = 1;
        // Without a device name, as from IFDHCreateChannel, the built-in defaults are used and the
        // state and log paths stay empty, so nothing is logged.
        if (scenario_path)
            loaded = sim_scenario_load(&reader->scenario, scenario_path);
        else
            sim_scenario_defaults(&reader->scenario);
        // A scenario file that cannot be opened leaves a new slot unused, so the open fails.
        if (loaded) {
            reader->used = 1;
            reader->lun = lun;
            reader->commands = 0;
            result = IFD_SUCCESS;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

void log_command(const SimScenario *scenario, DWORD code, const unsigned char *command,
                 DWORD length)
{
    // An empty log path turns logging off. The file is reopened and closed for each command, so a
    // line is already written when a kill rule then ends the process.
    if (scenario->log_path[0] == '\0')
        return;
    FILE *file = fopen(scenario->log_path, "a");
    if (file == nullptr)
        return;
    // One line per command: the control code as 8 hex digits, then each command byte as two hex
    // digits.
    fprintf(file, "%08lX:", (unsigned long)code);
    for (DWORD i = 0; i < length; i++)
        fprintf(file, " %02X", command[i]);
    fputc('\n', file);
    fclose(file);
}

// Ends pcscd as a kill.PREFIX rule says. Its listening socket is shut first:
// pcscd's descriptors close one by one while it dies, and a client that
// reconnects in that moment would be accepted and then reset instead of
// refused. With the socket shut it is refused at once, as afterwards.
void kill_pcscd(int signal_number)
{
    // Descriptors 0 to 1023 are probed; getsockopt fails on anything that is not a socket, and
    // SO_ACCEPTCONN is nonzero only on a listening one, so only listening sockets are shut.
    for (int fd = 0; fd < 1024; fd++) {
        int listening = 0;
        socklen_t length = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening)
            shutdown(fd, SHUT_RDWR);
    }
    // The driver runs inside pcscd, so its own process id is pcscd's.
    kill(getpid(), signal_number);
}

void sleep_ms(long ms)
{
    // Example: 1500 ms becomes 1 s and 500000000 ns. nanosleep stores the time still left when a
    // signal interrupts it, so the loop sleeps out the rest.
    struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

}  // namespace

SIM_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName)
{
    return open_reader(Lun, DeviceName);
}

SIM_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel)
{
    (void)Channel;
    return open_reader(Lun, nullptr);
}

SIM_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun)
{
    pthread_mutex_lock(&g_lock);
    ReaderContext *reader = find_reader(Lun);
    if (reader)
        reader->used = 0;
    pthread_mutex_unlock(&g_lock);
    return IFD_SUCCESS;
}

SIM_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value)
{
    if (Length == nullptr)
        return IFD_COMMUNICATION_ERROR;
    pthread_mutex_lock(&g_lock);
    ReaderContext *reader = find_reader(Lun);
    RESPONSECODE result = IFD_COMMUNICATION_ERROR;
    // A reader that is gone answers nothing; asking does not count as a command.
    if (reader)
        result = sim_presence(&reader->scenario, reader->commands);
    if (reader && result == IFD_SUCCESS) {
        SimBytes value;
        result = sim_attribute(&reader->scenario, (uint32_t)Tag, &value);
        if (result == IFD_SUCCESS) {
            // *Length is the caller's buffer size on entry and the value's length on return, even
            // when the buffer is too small: a 12-byte value asked for with 8 returns
            // IFD_ERROR_INSUFFICIENT_BUFFER and sets *Length to 12.
            if (value.length > *Length || (value.length > 0 && Value == nullptr)) {
                result = IFD_ERROR_INSUFFICIENT_BUFFER;
            } else if (value.length > 0) {
                memcpy(Value, value.data, value.length);
            }
            *Length = value.length;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

SIM_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, PUCHAR Value)
{
    (void)Lun;
    (void)Tag;
    (void)Length;
    (void)Value;
    return IFD_NOT_SUPPORTED;
}

SIM_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags,
                                                  UCHAR PTS1, UCHAR PTS2, UCHAR PTS3)
{
    (void)Protocol;
    (void)Flags;
    (void)PTS1;
    (void)PTS2;
    (void)PTS3;
    pthread_mutex_lock(&g_lock);
    ReaderContext *reader = find_reader(Lun);
    // Protocol parameters are accepted only while a card is present; their values are not used.
    RESPONSECODE result = reader && reader->scenario.card_present ? IFD_SUCCESS
                                                                  : IFD_COMMUNICATION_ERROR;
    pthread_mutex_unlock(&g_lock);
    return result;
}

SIM_EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength)
{
    pthread_mutex_lock(&g_lock);
    ReaderContext *reader = find_reader(Lun);
    RESPONSECODE result = IFD_ERROR_POWER_ACTION;
    // Power-down succeeds for any Lun, open or not, and reports an empty ATR.
    if (AtrLength != nullptr && Action == IFD_POWER_DOWN) {
        *AtrLength = 0;
        result = IFD_SUCCESS;
    } else if (reader && reader->scenario.card_present && AtrLength != nullptr && Atr != nullptr &&
               (Action == IFD_POWER_UP || Action == IFD_RESET)) {
        const SimBytes *atr = &reader->scenario.atr;
        size_t length = atr->length;
        // The ATR is clipped to the caller's buffer and to MAX_ATR_SIZE; a reset answers with the
        // same ATR as a power-up.
        if (length > *AtrLength)
            length = *AtrLength;
        if (length > MAX_ATR_SIZE)
            length = MAX_ATR_SIZE;
        memcpy(Atr, atr->data, length);
        *AtrLength = length;
        result = IFD_SUCCESS;
    } else if (AtrLength != nullptr) {
        *AtrLength = 0;
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

SIM_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer,
                                          DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                                          PSCARD_IO_HEADER RecvPci)
{
    (void)SendPci;
    (void)TxBuffer;
    (void)TxLength;
    (void)RecvPci;
    pthread_mutex_lock(&g_lock);
    ReaderContext *reader = find_reader(Lun);
    RESPONSECODE result = IFD_COMMUNICATION_ERROR;
    // The command bytes are never looked at; only a present card and room for two bytes decide the
    // result.
    if (reader && reader->scenario.card_present && RxLength != nullptr) {
        // The card takes every APDU: 90 00.
        if (*RxLength >= 2 && RxBuffer != nullptr) {
            RxBuffer[0] = 0x90;
            RxBuffer[1] = 0x00;
            *RxLength = 2;
            result = IFD_SUCCESS;
        } else {
            *RxLength = 0;
            result = IFD_ERROR_INSUFFICIENT_BUFFER;
        }
    } else if (RxLength != nullptr) {
        *RxLength = 0;
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

SIM_EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer,
                                    DWORD TxLength, PUCHAR RxBuffer, DWORD RxLength,
                                    LPDWORD pdwBytesReturned)
{
    // Zeroing first means every early return reports no bytes.
    if (pdwBytesReturned)
        *pdwBytesReturned = 0;
    if (TxBuffer == nullptr)
        TxLength = 0;
    pthread_mutex_lock(&g_lock);
    ReaderContext *reader = find_reader(Lun);
    if (reader == nullptr) {
        pthread_mutex_unlock(&g_lock);
        return IFD_COMMUNICATION_ERROR;
    }
    const SimScenario *scenario = &reader->scenario;
    // A command is logged before the presence check and counted even while the reader is vanished,
    // so the log shows every command pcscd sent, and vanish and return indexes count all of them.
    log_command(scenario, dwControlCode, TxBuffer, TxLength);
    RESPONSECODE presence = sim_presence(scenario, reader->commands++);
    if (presence != IFD_SUCCESS) {
        pthread_mutex_unlock(&g_lock);
        return presence;
    }
    // A kill rule ends pcscd here, after logging and before any state is loaded or any answer
    // built.
    int signal_number = sim_kill_signal(scenario, TxBuffer, TxLength);
    if (signal_number != 0)
        kill_pcscd(signal_number);

    // When the state cannot be loaded, as on the first command of a run, it starts out cleared.
    if (!sim_state_load(&g_state, scenario->state_path))
        sim_state_clear(&g_state);
    SimBytes answer;
    int changed = 0;
    long delay_ms = 0;
    RESPONSECODE result = sim_answer(scenario, &g_state, (uint32_t)dwControlCode, TxBuffer,
                                     TxLength, &answer, &changed, &delay_ms);
    if (changed && !sim_state_save(&g_state, scenario->state_path))
        fprintf(stderr, "simreader: cannot write %s\n", scenario->state_path);
    // The lock is released before the delay, so a delay rule holds up only this caller and not the
    // other readers; answer is a local copy and is used after unlocking.
    pthread_mutex_unlock(&g_lock);

    if (delay_ms > 0)
        sleep_ms(delay_ms);
    if (result != IFD_SUCCESS)
        return result;
    // The answer is sent whole or not at all: a buffer smaller than the answer gets
    // IFD_ERROR_INSUFFICIENT_BUFFER and no bytes. An empty answer succeeds even with a NULL
    // RxBuffer.
    if (answer.length > 0 && (RxBuffer == nullptr || answer.length > RxLength))
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    if (answer.length > 0)
        memcpy(RxBuffer, answer.data, answer.length);
    if (pdwBytesReturned)
        *pdwBytesReturned = answer.length;
    return IFD_SUCCESS;
}

SIM_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun)
{
    pthread_mutex_lock(&g_lock);
    ReaderContext *reader = find_reader(Lun);
    // Presence depends only on the scenario's card flag; a Lun that is not open reports no card.
    RESPONSECODE result = reader && reader->scenario.card_present ? IFD_ICC_PRESENT
                                                                  : IFD_ICC_NOT_PRESENT;
    pthread_mutex_unlock(&g_lock);
    return result;
}
