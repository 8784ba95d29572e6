-- Export, import, optimise, verify, repair and upgrade.
CREATE TABLE Copia (CodRegional CHAR(2), Regional VARCHAR(40), PRIMARY KEY (CodRegional));
EXPORT TABLE Regional TO "regional.txt" DELIMITER ';' WITH HEADERS;
IMPORT TABLE Copia FROM "regional.txt" DELIMITER ';' WITH HEADERS;
SELECT * FROM Copia;
EXPORT TABLE Premiacoes EXCLUSIVE TO [premiacoes.txt] COLUMNS (Premiacao, Ordem);
EMPTY TABLE Copia;
IMPORT TABLE Copia FROM "regional.txt" DELIMITER ';' WITH HEADERS COLUMNS (CodRegional);
IMPORT TABLE Copia FROM "naoexiste.txt";
EXPORT TABLE Regional TO 'regional.txt';
OPTIMIZE TABLE Copia;
OPTIMIZE TABLE Premiacoes ON Nada NOBACKUP;
VERIFY TABLE Copia;
REPAIR TABLE Copia FORCEINDEXREBUILD;
UPGRADE TABLE Copia;
SELECT * FROM Copia;
VERIFY TABLE IF EXISTS NaoHa;
VERIFY TABLE NaoHa;
DROP TABLE Copia;
