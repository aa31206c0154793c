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

    # Where the DOS command line starts: after --, or at the first argument
    # that is no option (an option's value is not one).
    local i dos=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --)
                dos=$((i + 1))
                break
                ;;
            --drive | --machine | --screen | --keys)
                # The value, and for --drive L=PATH the '=' and PATH, which
                # are words of their own.
                ((i++))
                [[ ${words[i + 1]-} == = ]] && ((i += 2))
                ;;
            -*) ;;
            *)
                dos=$i
                break
                ;;
        esac
    done

    if ((dos == 0)); then
        # --drive L=PATH is three words, L, '=' and PATH: bash splits at '='.
        if [[ $cur == = && ${words[cword - 2]-} == --drive ]]; then
            cur=""
            _bootward_disks
            return
        fi
        if [[ $prev == = && ${words[cword - 3]-} == --drive ]]; then
            _bootward_disks
            return
        fi
        case $prev in
            --drive)
                COMPREPLY=($(compgen -W 'A= B= C= D=' -- "$cur"))
                compopt -o nospace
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
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--drive --machine --screen --keys --help --version --' -- "$cur"))
            return
        fi
    fi

    # The DOS command line: what is left to give.
    local given=() drive=""
    ((dos > 0)) && given=("${words[@]:dos:cword-dos}")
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
