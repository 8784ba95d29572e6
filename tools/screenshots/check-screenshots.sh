#!/bin/sh
# Runs the screenshot tool into a temporary folder and checks that every window's picture is
# there, is a PNG and is not one flat colour (the tool reports such a picture as BLANK and fails).
set -u
tool="$1"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$tool" "$out" > "$out/log.txt" 2>&1
rc=$?
cat "$out/log.txt"
[ $rc -eq 0 ] || { echo "the tool failed ($rc)"; exit 1; }
missing=0
for window in SplashForm FormPrincipal FormEmpresas FormCadAgencia FormEscolheEmpresa \
              FormAvisaPrimeiraFicha FormGridFichas FormEscolherFicha FormFichaTecnica \
              FormFichaTecnica-Pecas FormFichaTecnica-Agencia FormFichaTecnica-Fornecedores \
              FormEmpresas-Fiscal FormDigitaURL FormInsereURL FormRetiraTrabalho \
              FormRenomear FormVisualizaJpg FormDefinicoes PainelDeBackup MensagemSimNao \
              AbrirArquivo SalvarArquivo FormSelectPrinter FormPreview-Custos \
              FormPreview-Fichas FormNaoEncontradas FormDeletarArquivos; do
  file=$(ls "$out"/[0-9][0-9]-"$window".png 2>/dev/null | head -n 1)
  if [ -z "$file" ]; then
    echo "no picture of $window"; missing=1; continue
  fi
  # A PNG begins with the bytes 89 'P' 'N' 'G'.
  if [ "$(head -c 4 "$file" | tail -c 3)" != "PNG" ]; then
    echo "$file is not a PNG"; missing=1
  fi
done
exit $missing
