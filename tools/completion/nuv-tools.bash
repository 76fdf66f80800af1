# bash completion for nuvctl(1), nuv-simd(8), nuv-web(8)              -*- shell-script -*-
#
# Commands, options and the values an option takes (stores, status names, on/off) are
# read from the program's own --help, one level of commands at a time, so that the
# completion offers what the installed program takes. Files complete for `pbm import`,
# --library-log and --gammurc, and the folder for --root.

# Prints what the help of one command offers, a line each:
#   cmd NAME            a command below it
#   opt NAME 0|1 VALUES an option, whether it takes a value, the values it takes
#   arg NAME            an argument
_nuv_tools_help_words()
{
    "$@" --help 2>/dev/null | awk '
        /^[A-Za-z].*:$/ { section = $0; next }
        section ~ /^Commands:/ && /^  [^ ]/ { print "cmd", $1; next }
        section ~ /^Arguments:/ && /^  [^ ]/ { print "arg", $1; next }
        section ~ /[Oo]ptions/ && /^  -/ {
            line = substr($0, 3)
            split(line, cols, /   */)          # names and value, then the description
            n = split(cols[1], tok, / /)
            names = ""; value = 0; values = ""
            for (i = 1; i <= n; i++) {
                t = tok[i]
                if (t ~ /^-/) { sub(/,$/, "", t); names = names " " t; continue }
                if (t == "" || t == "...") continue
                if (t ~ /^[A-Z]/ && t != "REQUIRED" && t !~ /^Excludes/ && t !~ /^Needs/) {
                    value = 1
                    if (match(t, /\{[^}]*\}/)) {
                        values = substr(t, RSTART + 1, RLENGTH - 2)
                        gsub(/,/, " ", values)
                    }
                }
                break
            }
            m = split(names, each, / /)
            for (i = 1; i <= m; i++) if (each[i] != "") print "opt", each[i], value, values
        }'
}

_nuv_tools()
{
    local cur prev words cword split
    _init_completion -s || return

    local -a program=("${words[0]}")
    # An alias (alias nuvctl=./build/tools/nuvctl) names the program to ask.
    if [[ $(type -t "${words[0]}") == alias ]]; then
        read -r -a program <<<"${BASH_ALIASES[${words[0]}]}"
    fi

    # The words before the cursor: commands go down a level, options may consume the
    # next word.
    local -a path=()
    local help i w takes_value=0
    help=$(_nuv_tools_help_words "${program[@]}")
    local globals=$help
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        if ((takes_value)); then
            takes_value=0
            continue
        fi
        if [[ $w == -* ]]; then
            [[ $w == *=* ]] && continue
            if grep -q "^opt $w 1" <<<"$help"$'\n'"$globals"; then
                takes_value=1
            fi
        elif grep -qx "cmd $w" <<<"$help"; then
            path+=("$w")
            help=$(_nuv_tools_help_words "${program[@]}" "${path[@]}")
        fi
    done

    # A value of the option before the cursor.
    local option=$prev
    if ((takes_value)) || [[ $split == true ]]; then
        local values
        values=$(awk -v o="$option" '$1 == "opt" && $2 == o { $1 = $2 = $3 = ""; print; exit }' \
            <<<"$help"$'\n'"$globals")
        if [[ -n ${values// /} ]]; then
            COMPREPLY=($(compgen -W "$values" -- "$cur"))
        else
            case $option in
                --root | --state-dir | --page-dir) _filedir -d ;;
                --library-log) _filedir ;;
                --gammurc) _filedir ;;
                --tls-cert | --tls-key) _filedir '@(pem|crt|key)' ;;
            esac
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(awk '$1 == "opt" { print $2 }' <<<"$help"$'\n'"$globals" | sort -u)" \
            -- "$cur"))
        if [[ ${COMPREPLY-} == *= ]]; then compopt -o nospace; fi
        return 0
    fi

    local commands
    commands=$(awk '$1 == "cmd" { print $2 }' <<<"$help")
    if [[ -n $commands ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif grep -qx "arg file" <<<"$help"; then
        _filedir '@(vcf|VCF|vcard)'
    fi
} &&
    complete -F _nuv_tools nuvctl nuv-simd nuv-web

# ex: filetype=sh
