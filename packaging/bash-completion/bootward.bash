# SPDX-License-Identifier: MIT
# Bash completion for secwatch, secstore, secback and secinst: the host
# options, the drive letters and disks after --drive, the machine file and
# the screen dump's file, then the DOS command line: the DOS drives and
# files for secwatch and secstore, the image file for secback, the program
# file for secinst. Installed once under each tool's name.

# The block devices, for a disk given by its device.
_bootward_devices()
{
    local device
    for device in /dev/*; do
        [[ -b $device && $device == "$1"* ]] && printf '%s\n' "$device"
    done
}

# Files, folders and block devices that start with $cur; under /dev, the
# block devices and the folders alone (/dev/disk/by-id/...).
_bootward_disks()
{
    local path
    if [[ $cur == /dev/* ]]; then
        for path in "$cur"*; do
            if [[ -b $path ]]; then
                COMPREPLY+=("$path")
            elif [[ -d $path ]]; then
                COMPREPLY+=("$path/")
                compopt -o nospace
            fi
        done
        return
    fi
    _filedir
    while IFS= read -r path; do
        COMPREPLY+=("$path")
    done < <(_bootward_devices "$cur")
}

_bootward()
{
    local cur prev words cword
    _init_completion -n : || return
    local tool=${words[0]##*/}

    # bash splits a word at '=': "--drive C=fl" is the words --drive, C, '='
    # and fl, "--drive=C=fl" five words. They are joined again into the
    # arguments as the tool reads them, the last the one at the cursor;
    # what is offered replaces the part after its last '=', which is $cur.
    local args=() joining=0 i
    for ((i = 1; i <= cword; i++)); do
        if [[ ${words[i]} == = ]]; then
            args[${#args[@]} - 1]+="="
            joining=1
        elif ((joining)); then
            args[${#args[@]} - 1]+=${words[i]}
            joining=0
        else
            args+=("${words[i]}")
        fi
    done
    [[ $cur == = ]] && cur=""
    local at=$((${#args[@]} - 1)) current=${args[-1]}

    # Where the DOS command line starts: after --, or at the first argument
    # that is no option (an option's value is not one).
    local dos=-1
    for ((i = 0; i < at; i++)); do
        case ${args[i]} in
            --)
                dos=$((i + 1))
                break
                ;;
            --drive | --machine | --screen | --keys) ((i++)) ;;
            -*) ;;
            *)
                dos=$i
                break
                ;;
        esac
    done

    if ((dos < 0)); then
        local option="" value=$current
        if [[ $current == --*=* ]]; then
            option=${current%%=*}
            value=${current#*=}
        elif ((at > 0)); then
            option=${args[at - 1]}
        fi
        case $option in
            --drive)
                if [[ $value == *=* ]]; then
                    _bootward_disks
                else
                    COMPREPLY=($(compgen -W 'A= B= C= D=' -- "$cur"))
                    compopt -o nospace
                fi
                return
                ;;
            --machine | --screen)
                _filedir
                return
                ;;
            --keys)
                return
                ;;
        esac
        if [[ $current == -* ]]; then
            COMPREPLY=($(compgen -W '--drive --machine --screen --keys --help --version --' -- "$cur"))
            return
        fi
        dos=$at
    fi

    # The DOS command line: what is left to give.
    local given=("${args[@]:dos:at-dos}") drive=""
    for i in "${given[@]}"; do
        [[ $i == [AaBbCc12]: ]] && drive=$i
    done
    case $tool in
        secwatch | secstore)
            ((${#given[@]} >= 2)) && return
            _filedir
            if [[ -z $drive ]]; then
                COMPREPLY+=($(compgen -W 'A: B: C: 1: 2:' -- "$cur"))
                __ltrim_colon_completions "$cur"
            fi
            ;;
        secback | secinst)
            ((${#given[@]} >= 1)) && return
            _filedir
            ;;
    esac
} && complete -F _bootward secwatch secstore secback secinst
